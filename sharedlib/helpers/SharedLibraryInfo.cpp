// Placeholder translation unit until the helpers arrive.
namespace Orvane::Library::Helpers
{
int sharedLibraryAbi()
{
    return 1;
}
} // namespace Orvane::Library::Helpers
