// Placeholder translation unit until the client layer arrives.
namespace orvane::oidc
{
int oidcLayerAbi()
{
    return 1;
}
} // namespace orvane::oidc
