// The traffic service over one WebSocket (ws_traffic): the same reports as the REST service, asked
// for with the library's request envelope, one JSON text message each:
//
//   {"method":"GET"|"POST"|"PUT", "path":"/reports?size=1&...", "dataFormat":"application/json",
//    "id":0, "headers":{"Authorization":["Bearer <jwt>"], "request_id":["<ms>"]}, "data":null|{...}}
//
// GET answers one text message, {"id", "status": 200, "headers": {"request_id": [...]}, "data": [reports]},
// with the same reports (and query: size, sort, age, created_by) as GET /reports. POST and PUT store
// "data" as a report, as POST /reports does, and answer nothing (the client does not wait for them).
// An envelope that is refused (not JSON, unknown method or path, no valid bearer token) is answered
// with {"id", "status": 400|401|404|405, "error", "error_description", "headers"}.
//
// Tests steer it through the control API: GET /control/ws (state), GET /control/ws/envelopes (every
// envelope as received), POST /control/ws with {"down": true|false} (listener closed with every
// connection, or back on the same port), {"drop_every_ms": N} (every connection cut every N ms; 0
// ends it) or {"drop": true} (cut every connection now). POST /control/reset also resets this service.

import { WebSocketServer } from 'ws';

import { close, fingerprint, listen, parseTarget, readJsonObject, sendError, sendJson } from './http-util.mjs';
import { createBearerCheck } from './traffic.mjs';

const MAX_MESSAGE = 1024 * 1024;
const METHODS = new Set(['GET', 'POST', 'PUT']);

// Options: server (an http.Server already listening on `port`), port, traffic (TrafficState, whose
// reports this service shares), issuer, audience, publicJwks, log.
export function createWsTraffic({ server, port, traffic, issuer, audience, publicJwks, log }) {
    const checkBearer = createBearerCheck({ issuer, audience, publicJwks });
    const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE });
    const state = {
        down: false,
        dropEveryMs: 0,
        dropTimer: undefined,
        envelopes: [], // { connection, received, envelope }
        connections: 0, // accepted since the start or the last reset
    };

    server.on('upgrade', (req, socket, head) => {
        socket.on('error', () => socket.destroy());
        wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
    });

    async function authenticate(headers) {
        const values = headers && typeof headers === 'object' ? headers.Authorization : undefined;
        const authorization = Array.isArray(values) && typeof values[0] === 'string' ? values[0] : '';
        return { ...(await checkBearer(authorization)), authorization };
    }

    function bearerFingerprint(authorization) {
        const [scheme, value] = String(authorization ?? '').split(/\s+/, 2);
        return value ? `${scheme} ${fingerprint(value)}` : '(no authorization)';
    }

    function record(method, path, status, sub, authorization) {
        const now = Date.now();
        traffic.requests.push({
            method: String(method),
            path: String(path),
            status,
            sub: sub ?? null,
            authorization: authorization || null,
            received: now,
            received_us: now * 1000,
            channel: 'websocket',
        });
    }

    // The reports GET /reports would answer for this query, or an error text.
    function query(search) {
        const size = Number.parseInt(search.get('size') ?? '20', 10);
        const sort = search.get('sort') ?? '-created';
        const age = search.get('age');
        const createdBy = search.get('created_by');
        if (!Number.isInteger(size) || size < 1 || !['created', '-created'].includes(sort)) {
            return { error: 'size must be a positive integer and sort "created" or "-created"' };
        }
        let since = 0;
        if (age !== null && age !== '') {
            const minutes = Number(age);
            if (!Number.isFinite(minutes) || minutes < 0) return { error: 'age must be a number of minutes' };
            since = Date.now() - minutes * 60 * 1000;
        }
        const found = traffic.reports
            .filter((entry) => entry.report.created >= since)
            .filter((entry) => createdBy === null || entry.sub === createdBy)
            .map((entry) => entry.report)
            .sort((a, b) => a.created - b.created);
        if (sort === '-created') found.reverse();
        return { reports: found.slice(0, size) };
    }

    async function answer(ws, connection, text) {
        let envelope;
        try {
            envelope = JSON.parse(text);
        } catch {
            envelope = undefined;
        }
        const valid = envelope !== null && typeof envelope === 'object' && !Array.isArray(envelope);
        state.envelopes.push({ connection, received: Date.now(), envelope: valid ? envelope : text });
        const id = valid ? (envelope.id ?? null) : null;
        const requestId = valid && envelope.headers && Array.isArray(envelope.headers.request_id) ? envelope.headers.request_id : [];
        const reply = (status, data) => {
            if (ws.readyState === ws.OPEN) ws.send(JSON.stringify({ id, status, headers: { request_id: requestId }, data }));
        };
        const refuse = (status, error, description, sub, authorization) => {
            record(valid ? envelope.method : '?', valid ? envelope.path : '?', status, sub, authorization);
            if (ws.readyState === ws.OPEN) {
                ws.send(JSON.stringify({ id, status, error, error_description: description, headers: { request_id: requestId } }));
            }
        };

        if (!valid || typeof envelope.path !== 'string' || typeof envelope.method !== 'string') {
            refuse(400, 'invalid_request', 'the message is not a request envelope (a JSON object with "method" and "path")');
            return;
        }
        const { path, query: search } = parseTarget({ url: envelope.path });
        if (path !== '/reports') {
            refuse(404, 'not_found', `no resource at ${path}`);
            return;
        }
        if (!METHODS.has(envelope.method)) {
            refuse(405, 'method_not_allowed', `${envelope.method} is not supported on /reports`);
            return;
        }
        const auth = await authenticate(envelope.headers);
        if (auth.error) {
            log(`ws_traffic: ${envelope.method} ${path} refused: ${auth.error} [${bearerFingerprint(auth.authorization)}]`);
            refuse(401, 'invalid_token', auth.error, null, auth.authorization);
            return;
        }
        if (envelope.method === 'GET') {
            const found = query(search);
            if (found.error) {
                refuse(400, 'invalid_request', found.error, auth.sub, auth.authorization);
                return;
            }
            record('GET', path, 200, auth.sub, auth.authorization);
            reply(200, found.reports);
            return;
        }
        const data = envelope.data;
        if (data === null || typeof data !== 'object' || Array.isArray(data)) {
            refuse(400, 'invalid_request', '"data" must be a JSON object', auth.sub, auth.authorization);
            return;
        }
        const now = Date.now();
        const report = { ...data, created: now, created_by: auth.sub };
        traffic.reports.push({
            report,
            sub: auth.sub,
            authorization: auth.authorization,
            received: now,
            received_us: now * 1000,
        });
        record(envelope.method, path, 201, auth.sub, auth.authorization);
        log(`ws_traffic: report stored for ${auth.sub} (${envelope.method}) [${bearerFingerprint(auth.authorization)}]`);
    }

    wss.on('connection', (ws) => {
        state.connections += 1;
        const connection = state.connections;
        ws.on('error', () => ws.terminate());
        // Answers go out in the order the envelopes came in, even when verifying a token takes a while.
        let queue = Promise.resolve();
        ws.on('message', (message, isBinary) => {
            if (isBinary) {
                ws.close(1003, 'text messages only');
                return;
            }
            const text = message.toString('utf8');
            queue = queue
                .then(() => answer(ws, connection, text))
                .catch((error) => {
                    log(`ws_traffic: answering failed: ${error?.stack ?? error}`);
                    ws.terminate();
                });
        });
    });

    function dropAll() {
        for (const ws of wss.clients) ws.terminate();
    }

    function setDropEvery(ms) {
        clearInterval(state.dropTimer);
        state.dropTimer = undefined;
        state.dropEveryMs = ms;
        if (ms > 0) {
            state.dropTimer = setInterval(dropAll, ms);
            state.dropTimer.unref();
        }
    }

    async function setDown(down) {
        if (down === state.down) return;
        if (down) {
            state.down = true;
            dropAll();
            await close(server);
        } else {
            // Back on the same port, so the endpoints file stays right.
            await listen(server, port);
            state.down = false;
        }
    }

    function describe() {
        return {
            down: state.down,
            drop_every_ms: state.dropEveryMs,
            clients: wss.clients.size,
            connections: state.connections,
            envelopes: state.envelopes.length,
        };
    }

    // Control routes of this service; false when the request is not one of them.
    async function handleControl(req, res) {
        const { path } = parseTarget(req);
        const route = `${req.method} ${path}`;
        if (route === 'GET /control/ws') {
            sendJson(res, 200, describe());
            return true;
        }
        if (route === 'GET /control/ws/envelopes') {
            sendJson(res, 200, state.envelopes);
            return true;
        }
        if (route !== 'POST /control/ws') return false;
        const body = await readJsonObject(req, res);
        if (!body) return true;
        if (typeof body.down === 'boolean') {
            try {
                await setDown(body.down);
            } catch (error) {
                sendError(res, 500, 'server_error', `ws_traffic could not ${body.down ? 'stop' : 'start'}: ${error.message}`);
                return true;
            }
        } else if (Number.isInteger(body.drop_every_ms) && body.drop_every_ms >= 0) {
            setDropEvery(body.drop_every_ms);
        } else if (body.drop === true) {
            dropAll();
        } else {
            sendError(res, 400, 'invalid_request', 'expected {"down": true|false}, {"drop_every_ms": N} or {"drop": true}');
            return true;
        }
        log(`control: ws_traffic ${JSON.stringify(describe())}`);
        sendJson(res, 200, describe());
        return true;
    }

    async function reset() {
        setDropEvery(0);
        state.envelopes = [];
        state.connections = 0;
        await setDown(false);
    }

    async function stop() {
        setDropEvery(0);
        dropAll();
        wss.close();
        await close(server);
    }

    return { handleControl, reset, stop };
}
