// The identity service: a certified OpenID provider (npm "oidc-provider") set up the way the relay's
// sign-in expects it, with a login page of its own and one demo account.
//
//   relay --xdg-open--> GET /auth?...&prompt=login ──302──> /interaction/<uid>   (login page)
//   browser POST /interaction/<uid> (username, password) ──303──> /auth/<uid>
//     ──302──> /interaction/<uid> (consent, granted at once) ──303──> /auth/<uid>
//     ──302──> orvane-traffic-desktop://oidc_sign_in_redirect#code=…&id_token=…&state=…
//   relay POST /token (client_secret_basic): code → JWT access token + refresh token (rotating)

import crypto from 'node:crypto';
import { URLSearchParams } from 'node:url';

import Provider, { errors } from 'oidc-provider';

import { adapterFor } from './store-adapter.mjs';
import { readBody } from './http-util.mjs';

export const CLIENT = Object.freeze({
    client_id: 'traffic-desktop',
    client_secret: '7d1c3e95-2b64-4f0a-9e57-c81a04f6b3d2',
    application_type: 'native',
    redirect_uris: ['orvane-traffic-desktop://oidc_sign_in_redirect'],
    response_types: ['code id_token', 'code'],
    grant_types: ['authorization_code', 'implicit', 'refresh_token'],
    token_endpoint_auth_method: 'client_secret_basic',
});

// The audience of every access token; the traffic service accepts only tokens for it.
export const RESOURCE = 'urn:orvane:traffic';
const RESOURCE_SCOPES = 'traffic userinfo charts';

export const DEMO_ACCOUNT = Object.freeze({
    username: 'pilot@example.org',
    password: 'skyrelay-demo',
    sub: 'pilot-0001',
    given_name: 'Amelia',
    family_name: 'Pilot',
    name: 'Amelia Pilot',
    email: 'pilot@example.org',
    email_verified: true,
    preferred_username: 'pilot@example.org',
    // Fixed so that the claim is predictable across runs: 2024-03-01T12:00:00Z.
    updated_at: 1709294400,
});

const ACCOUNTS = new Map([[DEMO_ACCOUNT.sub, DEMO_ACCOUNT]]);

function profileClaims(account) {
    const { sub, given_name, family_name, name, email, email_verified, preferred_username, updated_at } = account;
    return { sub, given_name, family_name, name, email, email_verified, preferred_username, updated_at };
}

function safeEquals(a, b) {
    const left = Buffer.from(String(a));
    const right = Buffer.from(String(b));
    return left.length === right.length && crypto.timingSafeEqual(left, right);
}

function checkCredentials(username, password) {
    for (const account of ACCOUNTS.values()) {
        if (safeEquals(username ?? '', account.username) && safeEquals(password ?? '', account.password)) {
            return account;
        }
    }
    return undefined;
}

function escapeHtml(text) {
    return String(text).replace(
        /[&<>"']/g,
        (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c],
    );
}

function loginPage(uid, { error, username } = {}) {
    return `<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Sign in to Orvane (development)</title>
<style>body{font-family:sans-serif;max-width:22em;margin:4em auto}label,input,button{display:block;width:100%;margin:.4em 0}
.error{color:#b00020}.hint{color:#555;font-size:.9em}</style></head>
<body>
<h1>Sign in</h1>
${error ? `<p class="error" id="error">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/interaction/${escapeHtml(uid)}" autocomplete="off">
<label for="username">Email</label><input id="username" name="username" type="text" value="${escapeHtml(username ?? '')}" autofocus>
<label for="password">Password</label><input id="password" name="password" type="password">
<button type="submit">Sign in</button>
</form>
<p class="hint">Development stack. Demo account: ${escapeHtml(DEMO_ACCOUNT.username)} / ${escapeHtml(DEMO_ACCOUNT.password)}</p>
</body></html>
`;
}

function sendHtml(res, status, html) {
    res.writeHead(status, {
        'Content-Type': 'text/html; charset=utf-8',
        'Content-Length': Buffer.byteLength(html),
        'Cache-Control': 'no-store',
    });
    res.end(html);
}

// Options: issuer, jwks (private signing keys), store (ArtifactStore), accessTokenTtl, refreshTokenTtl, log.
export function createIdentity({ issuer, jwks, store, accessTokenTtl, refreshTokenTtl, log }) {
    const provider = new Provider(issuer, {
        adapter: adapterFor(store),
        clients: [{ ...CLIENT, redirect_uris: [...CLIENT.redirect_uris], response_types: [...CLIENT.response_types], grant_types: [...CLIENT.grant_types] }],
        jwks,
        cookies: { keys: [crypto.randomBytes(32).toString('hex')] },
        scopes: ['openid', 'offline_access'],
        claims: {
            openid: ['sub'],
            profile: ['name', 'given_name', 'family_name', 'preferred_username', 'updated_at'],
            email: ['email', 'email_verified'],
        },
        async findAccount(_ctx, id) {
            const account = ACCOUNTS.get(id);
            if (!account) return undefined;
            return { accountId: id, claims: async () => profileClaims(account) };
        },
        features: {
            devInteractions: { enabled: false },
            revocation: { enabled: true },
            userinfo: { enabled: true },
            resourceIndicators: {
                enabled: true,
                // The relay names no resource: every token is for the traffic service.
                defaultResource: async () => RESOURCE,
                useGrantedResource: async () => true,
                getResourceServerInfo: async (_ctx, resourceIndicator) => {
                    if (resourceIndicator !== RESOURCE) {
                        throw new errors.InvalidTarget();
                    }
                    return {
                        scope: RESOURCE_SCOPES,
                        audience: RESOURCE,
                        accessTokenTTL: accessTokenTtl,
                        accessTokenFormat: 'jwt',
                        jwt: { sign: { alg: 'RS256' } },
                    };
                },
            },
        },
        // The relay reads the user's profile and the sign-in time from the access token itself.
        async extraTokenClaims(ctx, token) {
            if (token.kind !== 'AccessToken') return undefined;
            const account = ACCOUNTS.get(token.accountId);
            if (!account) return undefined;
            const entities = ctx?.oidc?.entities ?? {};
            const authTime =
                entities.AuthorizationCode?.authTime ?? entities.RefreshToken?.authTime ?? ctx?.oidc?.session?.authTime;
            const { sub: _sub, ...claims } = profileClaims(account);
            return { ...claims, ...(authTime ? { auth_time: authTime } : {}) };
        },
        formats: {
            customizers: {
                async jwt(_ctx, _token, jwt) {
                    jwt.payload.nbf = jwt.payload.iat;
                },
            },
        },
        // prompt=login without prompt=consent drops offline_access from the request; the desktop client
        // still needs a refresh token, and it must outlive the browser session.
        async issueRefreshToken(_ctx, client) {
            return client.grantTypeAllowed('refresh_token');
        },
        async expiresWithSession() {
            return false;
        },
        rotateRefreshToken: true,
        ttl: {
            AccessToken: () => accessTokenTtl,
            AuthorizationCode: 60,
            IdToken: 3600,
            RefreshToken: () => refreshTokenTtl,
            Interaction: 3600,
            Session: 14 * 24 * 3600,
            Grant: Math.max(refreshTokenTtl, 14 * 24 * 3600),
        },
        interactions: {
            url: (_ctx, interaction) => `/interaction/${interaction.uid}`,
        },
        clientBasedCORS: () => false,
        renderError(ctx, out) {
            ctx.type = 'html';
            ctx.body = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Sign-in error</title></head><body>
<h1>Sign-in error</h1><p id="error">${escapeHtml(out.error)}</p><p id="error_description">${escapeHtml(out.error_description ?? '')}</p>
</body></html>`;
        },
    });

    provider.on('grant.success', (ctx) => {
        const params = ctx.oidc.params ?? {};
        log(`identity: ${params.grant_type} grant for ${ctx.oidc.account?.accountId ?? '?'}`);
    });
    provider.on('grant.error', (ctx, error) => {
        log(`identity: ${ctx.oidc?.params?.grant_type ?? 'token'} grant refused: ${error.error} (${error.error_description ?? ''})`);
    });
    provider.on('authorization.error', (_ctx, error) => {
        log(`identity: authorization refused: ${error.error} (${error.error_description ?? ''})`);
    });
    provider.on('server_error', (_ctx, error) => {
        log(`identity: server error: ${error.stack ?? error}`);
    });

    async function interaction(req, res, uid) {
        const details = await provider.interactionDetails(req, res);
        if (details.uid !== uid) {
            sendHtml(res, 400, '<p id="error">This sign-in page belongs to another attempt; start the sign-in again.</p>');
            return;
        }
        const { prompt, params } = details;

        if (req.method === 'GET' && prompt.name === 'login') {
            sendHtml(res, 200, loginPage(uid));
            return;
        }

        if (req.method === 'POST' && prompt.name === 'login') {
            const form = new URLSearchParams((await readBody(req)).toString('utf8'));
            const username = form.get('username') ?? '';
            const account = checkCredentials(username, form.get('password'));
            if (!account) {
                log(`identity: sign-in refused for "${username}"`);
                sendHtml(res, 401, loginPage(uid, { error: 'Invalid email or password.', username }));
                return;
            }
            log(`identity: ${account.username} signed in (${account.sub})`);
            await provider.interactionFinished(
                req,
                res,
                { login: { accountId: account.sub } },
                { mergeWithLastSubmission: false },
            );
            return;
        }

        if (prompt.name === 'consent') {
            // The desktop client is first-party: consent is granted without asking.
            let grant;
            if (details.grantId) {
                grant = await provider.Grant.find(details.grantId);
            } else {
                grant = new provider.Grant({ accountId: details.session.accountId, clientId: params.client_id });
            }
            const missing = prompt.details ?? {};
            if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
            if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
            for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes ?? {})) {
                grant.addResourceScope(indicator, scopes.join(' '));
            }
            const grantId = await grant.save();
            await provider.interactionFinished(
                req,
                res,
                { consent: details.grantId ? {} : { grantId } },
                { mergeWithLastSubmission: true },
            );
            return;
        }

        sendHtml(res, 400, `<p id="error">Unexpected sign-in step "${escapeHtml(prompt.name)}".</p>`);
    }

    const callback = provider.callback();

    // The request handler of the identity port: interaction pages here, everything else to the provider.
    async function handle(req, res) {
        const match = /^\/interaction\/([A-Za-z0-9_-]+)\/?$/.exec(new URL(req.url, issuer).pathname);
        if (!match) {
            callback(req, res);
            return;
        }
        try {
            await interaction(req, res, match[1]);
        } catch (error) {
            const name = error?.name ?? 'Error';
            log(`identity: interaction failed: ${name}: ${error?.message ?? error}`);
            if (!res.headersSent) {
                const status = name === 'SessionNotFound' ? 400 : 500;
                sendHtml(
                    res,
                    status,
                    `<p id="error">The sign-in could not continue (${escapeHtml(error?.message ?? name)}). Start the sign-in again.</p>`,
                );
            } else {
                res.end();
            }
        }
    }

    return { provider, handle };
}
