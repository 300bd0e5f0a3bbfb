// The control API that tests use to steer the stack (its own port, loopback only).

import { parseTarget, readJsonObject, sendError, sendJson } from './http-util.mjs';

// Options: traffic (TrafficState), published (PublishedVersion), store (ArtifactStore),
// identity ({ setDown(bool) → Promise, isDown() }), log.
export function createControlHandler({ traffic, published, store, identity, log }) {
    function state() {
        return {
            traffic: traffic.mode.kind === 'status' ? { status: traffic.mode.status } : { mode: traffic.mode.kind },
            identity: { down: identity.isDown() },
            version: { version: published.version, url: published.downloadPageUrl },
            reports: traffic.reports.length,
        };
    }

    const routes = {
        'GET /control/state': async (_req, res) => sendJson(res, 200, state()),

        'GET /control/reports': async (_req, res) =>
            sendJson(
                res,
                200,
                traffic.reports.map((entry) => ({
                    sub: entry.sub,
                    authorization: entry.authorization,
                    received: entry.received,
                    received_us: entry.received_us,
                    report: entry.report,
                })),
            ),

        'GET /control/requests': async (_req, res) => sendJson(res, 200, traffic.requests),

        'POST /control/traffic': async (req, res) => {
            const body = await readJsonObject(req, res);
            if (!body) return;
            if (body.hang === true) {
                traffic.mode = { kind: 'hang' };
            } else if (body.mode === 'normal' || body.hang === false) {
                traffic.mode = { kind: 'normal' };
            } else if (Number.isInteger(body.status) && body.status >= 200 && body.status <= 599) {
                traffic.mode = { kind: 'status', status: body.status };
            } else {
                sendError(res, 400, 'invalid_request', 'expected {"status": 200..599}, {"hang": true} or {"mode": "normal"}');
                return;
            }
            log(`control: traffic mode ${JSON.stringify(state().traffic)}`);
            sendJson(res, 200, state());
        },

        'POST /control/identity': async (req, res) => {
            const body = await readJsonObject(req, res);
            if (!body) return;
            if (typeof body.down !== 'boolean') {
                sendError(res, 400, 'invalid_request', 'expected {"down": true|false}');
                return;
            }
            try {
                await identity.setDown(body.down);
            } catch (error) {
                sendError(res, 500, 'server_error', `the identity service could not ${body.down ? 'stop' : 'start'}: ${error.message}`);
                return;
            }
            log(`control: identity service ${body.down ? 'down' : 'up'}`);
            sendJson(res, 200, state());
        },

        'POST /control/revoke': async (req, res) => {
            const body = await readJsonObject(req, res);
            if (!body) return;
            if (typeof body.sub !== 'string' || body.sub === '') {
                sendError(res, 400, 'invalid_request', 'expected {"sub": "<subject>"}');
                return;
            }
            const revoked = store.revokeAccount(body.sub);
            log(`control: revoked ${revoked} grant(s) of ${body.sub}`);
            sendJson(res, 200, { sub: body.sub, revoked_grants: revoked });
        },

        'POST /control/version': async (req, res) => {
            const body = await readJsonObject(req, res);
            if (!body) return;
            if (typeof body.version !== 'string') {
                sendError(res, 400, 'invalid_request', 'expected {"version": "...", "url": "..."}');
                return;
            }
            if (body.url !== undefined && typeof body.url !== 'string') {
                sendError(res, 400, 'invalid_request', '"url" must be a string');
                return;
            }
            published.set({ version: body.version, url: body.url, download_url: body.download_url });
            log(`control: published version "${body.version}"`);
            sendJson(res, 200, state());
        },

        'POST /control/reset': async (req, res) => {
            req.resume();
            traffic.reset();
            published.reset();
            await identity.setDown(false);
            log('control: reports and modes reset');
            sendJson(res, 200, state());
        },
    };

    return async function handle(req, res) {
        const { path } = parseTarget(req);
        const route = routes[`${req.method} ${path}`];
        if (!route) {
            req.resume();
            sendError(res, 404, 'not_found', `no control route ${req.method} ${path}`);
            return;
        }
        await route(req, res);
    };
}
