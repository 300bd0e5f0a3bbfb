// Small helpers shared by the stack's plain HTTP services.

const MAX_BODY = 1024 * 1024;

// Secrets appear in logs only as their first 8 characters and their length.
export function fingerprint(secret) {
    if (secret === undefined || secret === null) return '(none)';
    const text = String(secret);
    return `${text.slice(0, 8)}…(${text.length})`;
}

export function sendJson(res, status, value, headers = {}) {
    const body = JSON.stringify(value);
    res.writeHead(status, {
        'Content-Type': 'application/json; charset=utf-8',
        'Content-Length': Buffer.byteLength(body),
        'Cache-Control': 'no-store',
        ...headers,
    });
    res.end(body);
}

export function sendError(res, status, error, description, headers = {}) {
    sendJson(res, status, { status, error, error_description: description }, headers);
}

export class BodyTooLarge extends Error {}

export function readBody(req) {
    return new Promise((resolve, reject) => {
        const chunks = [];
        let size = 0;
        req.on('data', (chunk) => {
            size += chunk.length;
            if (size > MAX_BODY) {
                reject(new BodyTooLarge('request body too large'));
                req.destroy();
                return;
            }
            chunks.push(chunk);
        });
        req.on('end', () => resolve(Buffer.concat(chunks)));
        req.on('error', reject);
    });
}

// Reads a JSON object body; answers 400 itself and returns undefined when the body is not one.
export async function readJsonObject(req, res) {
    let body;
    try {
        body = await readBody(req);
    } catch (error) {
        sendError(res, 413, 'invalid_request', error.message);
        return undefined;
    }
    let value;
    try {
        value = JSON.parse(body.toString('utf8'));
    } catch {
        sendError(res, 400, 'invalid_request', 'the body is not valid JSON');
        return undefined;
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        sendError(res, 400, 'invalid_request', 'the body must be a JSON object');
        return undefined;
    }
    return value;
}

// Parses the request target; repeated slashes collapse, since clients join a base URL that ends in "/"
// with a path that starts with one ("http://host:port/" + "/reports").
// (Not through `new URL(target, base)`: it reads "//reports" as a URL whose host is "reports".)
export function parseTarget(req) {
    const target = req.url ?? '/';
    const mark = target.indexOf('?');
    const rawPath = mark >= 0 ? target.slice(0, mark) : target;
    const url = new URL(`http://127.0.0.1/${rawPath.replace(/^\/+/, '')}${mark >= 0 ? target.slice(mark) : ''}`);
    const path = url.pathname.replace(/\/{2,}/g, '/');
    return { path: path.length > 1 ? path.replace(/\/$/, '') : path, query: url.searchParams };
}

// Starts listening on 127.0.0.1 and resolves with the port.
export function listen(server, port = 0) {
    return new Promise((resolve, reject) => {
        const onError = (error) => {
            server.off('listening', onListening);
            reject(error);
        };
        const onListening = () => {
            server.off('error', onError);
            resolve(server.address().port);
        };
        server.once('error', onError);
        server.once('listening', onListening);
        server.listen(port, '127.0.0.1');
    });
}

// Stops accepting, drops open connections (kept-alive or hanging) and resolves once closed.
export function close(server) {
    return new Promise((resolve) => {
        if (!server.listening) {
            resolve();
            return;
        }
        server.close(() => resolve());
        server.closeAllConnections();
    });
}
