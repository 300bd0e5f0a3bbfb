// The traffic service: stores flight-data reports per user and answers the newest one.
// Every request needs a bearer JWT access token issued by the stack's identity service for the
// traffic audience; the control API can make it answer a fixed status or hang.

import { performance } from 'node:perf_hooks';

import { jwtVerify, createLocalJWKSet } from 'jose';

import { fingerprint, parseTarget, readJsonObject, sendError, sendJson } from './http-util.mjs';

export class TrafficState {
    constructor() {
        this.reports = []; // { report, sub, authorization, received, received_us }
        this.requests = []; // { method, path, status, sub, authorization, received, received_us }
        this.mode = { kind: 'normal' }; // or { kind: 'status', status } or { kind: 'hang' }
        this.hanging = new Set(); // responses held open in hang mode
    }

    releaseHanging() {
        for (const res of this.hanging) res.socket?.destroy();
        this.hanging.clear();
    }

    reset() {
        this.reports = [];
        this.requests = [];
        this.mode = { kind: 'normal' };
        this.releaseHanging();
    }
}

// The traffic services' token check: an `Authorization` value is accepted when it is
// "Bearer <access token>" signed by the provider, for the traffic audience, naming a subject.
// Resolves to { sub } or { error }.
export function createBearerCheck({ issuer, audience, publicJwks }) {
    const keySet = createLocalJWKSet(publicJwks);
    return async function check(authorization) {
        const match = /^Bearer\s+(\S+)\s*$/i.exec(authorization);
        if (!match) {
            return { error: 'a bearer access token is required' };
        }
        try {
            const { payload } = await jwtVerify(match[1], keySet, {
                issuer,
                audience,
                algorithms: ['RS256'],
                typ: 'at+jwt',
                clockTolerance: 5,
            });
            if (typeof payload.sub !== 'string' || payload.sub === '') {
                return { error: 'the access token names no subject' };
            }
            return { sub: payload.sub };
        } catch (error) {
            return { error: `the access token was refused (${error.code ?? error.message})` };
        }
    };
}

// Options: state (TrafficState), issuer, audience, publicJwks ({keys:[...]}), log.
export function createTrafficHandler({ state, issuer, audience, publicJwks, log }) {
    const checkBearer = createBearerCheck({ issuer, audience, publicJwks });

    function authenticate(req) {
        return checkBearer(req.headers.authorization ?? '');
    }

    // When the request arrived, in microseconds since the epoch (for latency measurements).
    function arrivalMicroseconds() {
        return Math.round((performance.timeOrigin + performance.now()) * 1000);
    }

    function record(req, path, status, sub) {
        state.requests.push({
            method: req.method,
            path,
            status,
            sub: sub ?? null,
            authorization: req.headers.authorization ?? null,
            received: Math.floor(req.arrivedUs / 1000),
            received_us: req.arrivedUs,
        });
    }

    function bearerFingerprint(req) {
        const authorization = req.headers.authorization ?? '';
        const [scheme, value] = authorization.split(/\s+/, 2);
        return value ? `${scheme} ${fingerprint(value)}` : '(no authorization)';
    }

    return async function handle(req, res) {
        req.arrivedUs = arrivalMicroseconds();
        // A report counts as arrived when its body is complete: a client that holds the body back
        // after the headers is measured with its wait.
        req.once('end', () => {
            req.completeUs = arrivalMicroseconds();
        });
        const { path, query } = parseTarget(req);

        if (state.mode.kind === 'hang') {
            record(req, path, 'hung', null);
            log(`traffic: ${req.method} ${path} held open (hang mode)`);
            req.resume();
            state.hanging.add(res);
            res.on('close', () => state.hanging.delete(res));
            return;
        }
        if (state.mode.kind === 'status') {
            const { status } = state.mode;
            record(req, path, status, null);
            log(`traffic: ${req.method} ${path} answered ${status} (status mode)`);
            req.resume();
            sendError(res, status, 'forced_status', `the traffic service answers ${status} (development stack control)`);
            return;
        }

        if (path !== '/reports') {
            record(req, path, 404, null);
            sendError(res, 404, 'not_found', `no resource at ${path}`);
            return;
        }
        if (req.method !== 'GET' && req.method !== 'POST') {
            record(req, path, 405, null);
            sendError(res, 405, 'method_not_allowed', `${req.method} is not supported on /reports`, { Allow: 'GET, POST' });
            return;
        }

        const auth = await authenticate(req);
        if (auth.error) {
            record(req, path, 401, null);
            log(`traffic: ${req.method} ${path} refused: ${auth.error} [${bearerFingerprint(req)}]`);
            req.resume();
            sendError(res, 401, 'invalid_token', auth.error, {
                'WWW-Authenticate': 'Bearer realm="traffic", error="invalid_token"',
            });
            return;
        }

        if (req.method === 'POST') {
            const body = await readJsonObject(req, res);
            if (!body) {
                record(req, path, res.statusCode, auth.sub);
                return;
            }
            const report = { ...body, created: Date.now(), created_by: auth.sub };
            state.reports.push({
                report,
                sub: auth.sub,
                authorization: req.headers.authorization,
                received: Math.floor((req.completeUs ?? req.arrivedUs) / 1000),
                received_us: req.completeUs ?? req.arrivedUs,
            });
            record(req, path, 201, auth.sub);
            log(`traffic: report stored for ${auth.sub} [${bearerFingerprint(req)}]`);
            sendJson(res, 201, report);
            return;
        }

        // GET /reports?size=1&sort=-created&age=60&created_by=<sub>
        req.resume();
        const size = Number.parseInt(query.get('size') ?? '20', 10);
        const sort = query.get('sort') ?? '-created';
        const age = query.get('age');
        const createdBy = query.get('created_by');
        if (!Number.isInteger(size) || size < 1 || !['created', '-created'].includes(sort)) {
            record(req, path, 400, auth.sub);
            sendError(res, 400, 'invalid_request', 'size must be a positive integer and sort "created" or "-created"');
            return;
        }
        // age: only reports created within that many minutes.
        let since = 0;
        if (age !== null && age !== '') {
            const minutes = Number(age);
            if (!Number.isFinite(minutes) || minutes < 0) {
                record(req, path, 400, auth.sub);
                sendError(res, 400, 'invalid_request', 'age must be a number of minutes');
                return;
            }
            since = Date.now() - minutes * 60 * 1000;
        }
        let found = state.reports
            .filter((entry) => entry.report.created >= since)
            .filter((entry) => createdBy === null || entry.sub === createdBy)
            .map((entry) => entry.report);
        // Stable by arrival for equal times, newest last; reversed for "-created".
        found = found.sort((a, b) => a.created - b.created);
        if (sort === '-created') found.reverse();
        record(req, path, 200, auth.sub);
        sendJson(res, 200, found.slice(0, size));
    };
}
