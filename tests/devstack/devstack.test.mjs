// Tests of the local development stack (tools/devstack) and the scripted browser (tools/browser),
// against the real processes on 127.0.0.1: node --test tests/devstack/
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const DEVSTACK = path.join(ROOT, 'tools', 'devstack', 'devstack.mjs');
const BROWSER = path.join(ROOT, 'tools', 'browser', 'skyrelay-browser');
const REDIRECT_URI = 'orvane-traffic-desktop://oidc_sign_in_redirect';
const CLIENT_ID = 'traffic-desktop';
const CLIENT_SECRET = '7d1c3e95-2b64-4f0a-9e57-c81a04f6b3d2';
const SCOPE = 'openid+traffic+userinfo+offline_access+charts';
const SUB = 'pilot-0001';

if (!fs.existsSync(path.join(ROOT, 'tools', 'devstack', 'node_modules', 'oidc-provider'))) {
    throw new Error('tools/devstack has no packages: run "npm ci --prefix tools/devstack" (scripts/install-deps does)');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every folder a test makes is removed when the test process ends, whatever the outcome.
const madeDirs = [];
process.on('exit', () => {
    for (const dir of madeDirs) fs.rmSync(dir, { recursive: true, force: true });
});

function temporaryDir() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devstack-test-'));
    madeDirs.push(dir);
    return dir;
}

function alive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
}

async function waitFor(what, predicate, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const value = await predicate();
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await sleep(50);
    }
}

// Starts the stack and waits for its ready file; the process is killed if the test ends first.
async function startStack(extraArgs = [], dir = temporaryDir()) {
    const readyFile = path.join(dir, 'ready.json');
    const child = spawn(process.execPath, [DEVSTACK, '--data-dir', dir, '--ready-file', readyFile, ...extraArgs], {
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const ready = await Promise.race([
        waitFor('the ready file', () => fs.existsSync(readyFile) && JSON.parse(fs.readFileSync(readyFile, 'utf8'))),
        exited.then(({ code }) => {
            throw new Error(`devstack ended with ${code} before it was ready:\n${output}`);
        }),
    ]);
    return { child, dir, readyFile, ready, exited, output: () => output };
}

async function stopStack(stack) {
    if (stack.child.exitCode === null && stack.child.signalCode === null) stack.child.kill('SIGTERM');
    const timer = setTimeout(() => stack.child.kill('SIGKILL'), 10000);
    const result = await stack.exited;
    clearTimeout(timer);
    return result;
}

function basicAuth() {
    return `Basic ${Buffer.from(`${CLIENT_ID}:${CLIENT_SECRET}`).toString('base64')}`;
}

function base64url(buffer) {
    return Buffer.from(buffer).toString('base64url');
}

function decodeJwt(token) {
    const [header, payload, signature] = token.split('.');
    assert.ok(signature, 'a compact JWS has three parts');
    return {
        header: JSON.parse(Buffer.from(header, 'base64url').toString('utf8')),
        payload: JSON.parse(Buffer.from(payload, 'base64url').toString('utf8')),
    };
}

// Checks an RS256 signature against the provider's published keys.
async function verifyJwt(token, jwksUri) {
    const { keys } = await (await fetch(jwksUri)).json();
    const { header, payload } = decodeJwt(token);
    assert.equal(header.alg, 'RS256');
    const jwk = keys.find((key) => key.kid === header.kid);
    assert.ok(jwk, 'the signing key is published');
    const [h, p, s] = token.split('.');
    const valid = crypto.verify(
        'RSA-SHA256',
        Buffer.from(`${h}.${p}`),
        crypto.createPublicKey({ key: jwk, format: 'jwk' }),
        Buffer.from(s, 'base64url'),
    );
    assert.ok(valid, 'the signature verifies');
    return { header, payload };
}

// A token signed by a key the provider never had.
function forgedToken(payload) {
    const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
    const header = base64url(JSON.stringify({ alg: 'RS256', typ: 'at+jwt', kid: 'forged' }));
    const body = base64url(JSON.stringify(payload));
    const signature = crypto.sign('RSA-SHA256', Buffer.from(`${header}.${body}`), privateKey);
    return `${header}.${body}.${base64url(signature)}`;
}

function runBrowser(url, env = {}) {
    return new Promise((resolve) => {
        execFile(BROWSER, [url], { env: { ...process.env, ...env }, timeout: 30000 }, (error, stdout, stderr) =>
            resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }),
        );
    });
}

// Runs the whole browser road for one authorization request and returns what the relay would get.
async function signIn(ready, discovery, { username, password } = {}) {
    const dir = temporaryDir();
    const recorded = path.join(dir, 'received-url');
    const app = path.join(dir, 'skyrelayapp');
    fs.writeFileSync(app, `#!/bin/sh\nprintf '%s' "$1" > '${recorded}'\n`, { mode: 0o755 });

    const state = base64url(crypto.randomBytes(16));
    const nonce = base64url(crypto.randomBytes(16));
    const verifier = base64url(crypto.randomBytes(32));
    const challenge = base64url(crypto.createHash('sha256').update(verifier).digest());
    const url =
        `${discovery.authorization_endpoint}?client_id=${CLIENT_ID}&response_type=code%20id_token&scope=${SCOPE}` +
        `&redirect_uri=${encodeURIComponent(REDIRECT_URI)}&state=${state}&nonce=${nonce}` +
        `&code_challenge=${challenge}&code_challenge_method=S256&prompt=login`;
    const env = { SKYRELAY_APP: app };
    if (username !== undefined) env.SKYRELAY_BROWSER_USER = username;
    if (password !== undefined) env.SKYRELAY_BROWSER_PASSWORD = password;
    const result = await runBrowser(url, env);
    const received = fs.existsSync(recorded) ? fs.readFileSync(recorded, 'utf8') : undefined;
    return { ...result, received, state, nonce, verifier };
}

async function tokenRequest(discovery, params, authorization = basicAuth()) {
    const response = await fetch(discovery.token_endpoint, {
        method: 'POST',
        headers: { Authorization: authorization, 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams(params).toString(),
    });
    return { status: response.status, body: await response.json() };
}

async function signInAndExchange(ready, discovery) {
    const login = await signIn(ready, discovery);
    assert.equal(login.code, 0, login.stderr);
    const fragment = new URLSearchParams(login.received.slice(login.received.indexOf('#') + 1));
    const exchange = await tokenRequest(discovery, {
        grant_type: 'authorization_code',
        code: fragment.get('code'),
        redirect_uri: REDIRECT_URI,
        code_verifier: login.verifier,
    });
    assert.equal(exchange.status, 200, JSON.stringify(exchange.body));
    return { login, fragment, tokens: exchange.body };
}

async function control(ready, method, route, body) {
    const response = await fetch(`${ready.control}${route}`, {
        method,
        headers: body ? { 'Content-Type': 'application/json' } : {},
        body: body ? JSON.stringify(body) : undefined,
    });
    assert.equal(response.status, 200, `${method} ${route}`);
    return response.json();
}

function report(latitude) {
    return {
        aircraft: { position: { latitude, longitude: 8.55, altitude: 1500 }, status: { true_heading: 90.5 } },
        timestamp: new Date().toISOString(),
        command: null,
    };
}

async function postReport(ready, body, authorization) {
    const headers = { 'Content-Type': 'application/json' };
    if (authorization) headers.Authorization = authorization;
    // The relay joins the base URL, which ends in "/", with "/reports".
    const response = await fetch(`${ready.traffic}/reports`, { method: 'POST', headers, body });
    return { status: response.status, body: await response.json() };
}

async function newestReport(ready, sub, authorization) {
    const headers = authorization ? { Authorization: authorization } : {};
    const response = await fetch(`${ready.traffic}/reports?size=1&sort=-created&age=60&created_by=${sub}`, { headers });
    return { status: response.status, body: await response.json() };
}

describe('development stack', { timeout: 120000 }, () => {
    let stack;
    let ready;
    let discovery;
    const ACCESS_TTL = 120;

    before(async () => {
        stack = await startStack(['--access-token-ttl', String(ACCESS_TTL)]);
        ready = stack.ready;
        discovery = await (await fetch(`${ready.identity}/.well-known/openid-configuration`)).json();
    });

    after(async () => {
        if (stack) await stopStack(stack);
    });

    test('announces its endpoints in the ready file, the endpoints file and on standard output', () => {
        for (const key of ['identity', 'traffic', 'api', 'web', 'control']) {
            assert.match(ready[key], /^http:\/\/127\.0\.0\.1:\d+/, key);
        }
        assert.doesNotMatch(ready.identity, /\/$/);
        assert.match(ready.traffic, /\/$/);
        assert.match(ready.api, /\/$/);
        assert.equal(ready.client_id, CLIENT_ID);
        assert.equal(ready.username, 'pilot@example.org');
        assert.equal(ready.password, 'skyrelay-demo');
        assert.equal(ready.pid, stack.child.pid);

        const server = fs.readFileSync(path.join(stack.dir, 'Orvane', 'Charts', '.server'), 'utf8');
        assert.match(server, /^\[server\]$/m);
        assert.ok(server.includes(`identity=${ready.identity}\n`));
        assert.ok(server.includes(`traffic=${ready.traffic}\n`));
        assert.ok(server.includes(`api=${ready.api}\n`));
        assert.ok(server.includes(`web=${ready.web}\n`));
        assert.match(server, /^data=http:\/\/127\.0\.0\.1:\d+\/.*\/$/m);

        assert.ok(stack.output().includes(ready.identity));
        assert.ok(stack.output().includes(ready.traffic));
        assert.ok(stack.output().includes('pilot@example.org / skyrelay-demo'));
    });

    test('discovery names the issuer and what the desktop client uses', () => {
        assert.equal(discovery.issuer, ready.identity);
        assert.ok(discovery.response_types_supported.includes('code id_token'));
        assert.ok(discovery.grant_types_supported.includes('refresh_token'));
        assert.ok(discovery.token_endpoint_auth_methods_supported.includes('client_secret_basic'));
        assert.ok(discovery.code_challenge_methods_supported.includes('S256'));
        assert.ok(discovery.jwks_uri.startsWith(ready.identity));
    });

    test('the browser road ends at the relay with a hybrid response, exchanged for a JWT access token', async () => {
        const { login, fragment, tokens } = await signInAndExchange(ready, discovery);

        assert.ok(login.received.startsWith(`${REDIRECT_URI}#`), 'the authorization response is in the fragment');
        assert.equal(fragment.get('state'), login.state);
        assert.ok(fragment.get('code'));
        // The browser's log never holds the code or the tokens in full.
        assert.ok(!login.stderr.includes(fragment.get('code')));
        assert.ok(!login.stderr.includes(fragment.get('id_token')));

        const idToken = await verifyJwt(fragment.get('id_token'), discovery.jwks_uri);
        assert.equal(idToken.payload.iss, ready.identity);
        assert.equal(idToken.payload.aud, CLIENT_ID);
        assert.equal(idToken.payload.nonce, login.nonce);
        assert.equal(idToken.payload.sub, SUB);
        const codeHash = crypto.createHash('sha256').update(fragment.get('code')).digest();
        assert.equal(idToken.payload.c_hash, base64url(codeHash.subarray(0, 16)));

        assert.equal(tokens.token_type, 'Bearer');
        assert.equal(tokens.expires_in, ACCESS_TTL);
        assert.ok(tokens.refresh_token, 'a refresh token is issued although prompt=login drops offline_access');
        const access = await verifyJwt(tokens.access_token, discovery.jwks_uri);
        assert.equal(access.header.typ, 'at+jwt');
        const claims = access.payload;
        assert.equal(claims.iss, ready.identity);
        assert.equal(claims.aud, 'urn:orvane:traffic');
        assert.equal(claims.client_id, CLIENT_ID);
        assert.equal(claims.sub, SUB);
        assert.equal(claims.given_name, 'Amelia');
        assert.equal(claims.family_name, 'Pilot');
        assert.equal(claims.name, 'Amelia Pilot');
        assert.equal(claims.email, 'pilot@example.org');
        assert.equal(claims.preferred_username, 'pilot@example.org');
        assert.equal(typeof claims.updated_at, 'number');
        assert.equal(typeof claims.auth_time, 'number');
        assert.equal(claims.nbf, claims.iat);
        assert.equal(claims.exp - claims.iat, ACCESS_TTL);
        assert.ok(claims.scope.split(' ').includes('traffic'));
    });

    test('a wrong password stops the browser before the relay is called', async () => {
        const login = await signIn(ready, discovery, { password: 'not-the-password' });
        assert.notEqual(login.code, 0);
        assert.equal(login.received, undefined);
        assert.match(login.stderr, /refused/);
        assert.ok(!login.stderr.includes('not-the-password'));
    });

    test('the client must authenticate at the token endpoint', async () => {
        const login = await signIn(ready, discovery);
        const fragment = new URLSearchParams(login.received.slice(login.received.indexOf('#') + 1));
        const params = {
            grant_type: 'authorization_code',
            code: fragment.get('code'),
            redirect_uri: REDIRECT_URI,
            code_verifier: login.verifier,
        };
        const wrong = await tokenRequest(discovery, params, `Basic ${Buffer.from(`${CLIENT_ID}:wrong`).toString('base64')}`);
        assert.equal(wrong.status, 401);
        assert.equal(wrong.body.error, 'invalid_client');
    });

    test('refresh tokens rotate, and reusing a rotated one ends the grant', async () => {
        const { tokens } = await signInAndExchange(ready, discovery);
        const first = await tokenRequest(discovery, { grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
        assert.equal(first.status, 200, JSON.stringify(first.body));
        assert.ok(first.body.refresh_token);
        assert.notEqual(first.body.refresh_token, tokens.refresh_token);
        const claims = decodeJwt(first.body.access_token).payload;
        assert.equal(claims.sub, SUB);
        assert.equal(claims.given_name, 'Amelia');
        assert.equal(typeof claims.auth_time, 'number');

        const second = await tokenRequest(discovery, { grant_type: 'refresh_token', refresh_token: first.body.refresh_token });
        assert.equal(second.status, 200);

        const reused = await tokenRequest(discovery, { grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
        assert.equal(reused.status, 400);
        assert.equal(reused.body.error, 'invalid_grant');
        const afterReuse = await tokenRequest(discovery, { grant_type: 'refresh_token', refresh_token: second.body.refresh_token });
        assert.equal(afterReuse.body.error, 'invalid_grant');
    });

    test('revoking the user at the control API ends every refresh token with invalid_grant', async () => {
        const one = await signInAndExchange(ready, discovery);
        const two = await signInAndExchange(ready, discovery);
        const answer = await control(ready, 'POST', '/control/revoke', { sub: SUB });
        assert.ok(answer.revoked_grants >= 2);
        for (const { tokens } of [one, two]) {
            const refreshed = await tokenRequest(discovery, { grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
            assert.equal(refreshed.status, 400);
            assert.equal(refreshed.body.error, 'invalid_grant');
        }
        // A new sign-in works again.
        await signInAndExchange(ready, discovery);
    });

    test('the traffic service stores reports of the bearer\'s user and answers the newest', async () => {
        await control(ready, 'POST', '/control/reset');
        const { tokens } = await signInAndExchange(ready, discovery);
        const bearer = `Bearer ${tokens.access_token}`;

        const refused = [
            undefined,
            `Basic ${Buffer.from(CLIENT_ID).toString('base64')}`, // what the relay sends with no token
            'Bearer not-a-token',
            `Bearer ${forgedToken({ ...decodeJwt(tokens.access_token).payload })}`,
        ];
        for (const authorization of refused) {
            const post = await postReport(ready, JSON.stringify(report(47)), authorization);
            assert.equal(post.status, 401, String(authorization).slice(0, 20));
            assert.equal(post.body.error, 'invalid_token');
        }
        assert.equal((await newestReport(ready, SUB)).status, 401);

        assert.deepEqual((await newestReport(ready, SUB, bearer)).body, []);

        const before = Date.now();
        const sent = [report(47.1), report(47.2)];
        for (const body of sent) {
            const post = await postReport(ready, JSON.stringify(body), bearer);
            assert.equal(post.status, 201);
            assert.equal(post.body.created_by, SUB);
            assert.ok(post.body.created >= before && post.body.created <= Date.now());
            assert.deepEqual({ ...post.body, created: undefined, created_by: undefined }, {
                ...body,
                created: undefined,
                created_by: undefined,
            });
        }
        const bad = await postReport(ready, 'not json', bearer);
        assert.equal(bad.status, 400);

        const newest = await newestReport(ready, SUB, bearer);
        assert.equal(newest.status, 200);
        assert.equal(newest.body.length, 1);
        assert.equal(newest.body[0].aircraft.position.latitude, 47.2);
        assert.deepEqual((await newestReport(ready, 'someone-else', bearer)).body, []);

        const stored = await control(ready, 'GET', '/control/reports');
        assert.equal(stored.length, 2);
        for (const entry of stored) {
            assert.equal(entry.sub, SUB);
            assert.equal(entry.authorization, bearer);
            assert.equal(Math.floor(entry.received_us / 1000), entry.received);
        }
        const requests = await control(ready, 'GET', '/control/requests');
        assert.equal(requests.filter((entry) => entry.status === 401).length, refused.length + 1);
    });

    test('control modes: a forced status, a hang, and back to normal', async () => {
        await control(ready, 'POST', '/control/reset');
        const { tokens } = await signInAndExchange(ready, discovery);
        const bearer = `Bearer ${tokens.access_token}`;

        const state = await control(ready, 'POST', '/control/traffic', { status: 503 });
        assert.deepEqual(state.traffic, { status: 503 });
        const forced = await postReport(ready, JSON.stringify(report(1)), bearer);
        assert.equal(forced.status, 503);
        assert.equal((await newestReport(ready, SUB, bearer)).status, 503);

        await control(ready, 'POST', '/control/traffic', { hang: true });
        await assert.rejects(
            fetch(`${ready.traffic}reports`, {
                method: 'POST',
                headers: { Authorization: bearer, 'Content-Type': 'application/json' },
                body: JSON.stringify(report(2)),
                signal: AbortSignal.timeout(700),
            }),
            (error) => error.name === 'TimeoutError',
        );

        await control(ready, 'POST', '/control/traffic', { mode: 'normal' });
        assert.equal((await postReport(ready, JSON.stringify(report(3)), bearer)).status, 201);
        const stored = await control(ready, 'GET', '/control/reports');
        assert.deepEqual(
            stored.map((entry) => entry.report.aircraft.position.latitude),
            [3],
        );

        const bogus = await fetch(`${ready.control}/control/traffic`, { method: 'POST', body: '{"status": "x"}' });
        assert.equal(bogus.status, 400);
    });

    test('the identity service goes down (connections refused) and comes back on the same port', async () => {
        await control(ready, 'POST', '/control/identity', { down: true });
        await assert.rejects(fetch(`${ready.identity}/.well-known/openid-configuration`), (error) =>
            /ECONNREFUSED/.test(String(error.cause?.code ?? error.cause)),
        );
        await control(ready, 'POST', '/control/identity', { down: false });
        const again = await (await fetch(`${ready.identity}/.well-known/openid-configuration`)).json();
        assert.equal(again.issuer, ready.identity);
        await signInAndExchange(ready, discovery);
    });

    test('the web API answers the published version and the online probe', async () => {
        await control(ready, 'POST', '/control/reset');
        const software = '%7bf7668e3c-6120-1d18-3f58-f757173a7277%7d';
        // The relay joins the base URL, which ends in "/", with "/1/...".
        const url = `${ready.api}/1/versions/latest?operating_system=mac&software=${software}`;
        let answer = await (await fetch(url)).json();
        assert.equal(answer.version, '1.1.15.0526');
        assert.equal(answer.software, '{f7668e3c-6120-1d18-3f58-f757173a7277}');
        assert.equal(answer.operating_system, 'mac');
        assert.equal(typeof answer.current, 'boolean');
        assert.match(answer.date_published, /^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} \+0000$/);
        assert.equal(typeof answer.download_url, 'string');

        await control(ready, 'POST', '/control/version', { version: '1.2.0.0101', url: 'http://127.0.0.1:1/get' });
        answer = await (await fetch(url)).json();
        assert.equal(answer.version, '1.2.0.0101');
        assert.equal(answer.download_page_url, 'http://127.0.0.1:1/get');

        const probe = await fetch(`${ready.web}/assets/online_detection?2024-01-01T00:00:00.000UTC`);
        assert.equal(probe.status, 200);
        await control(ready, 'POST', '/control/reset');
    });
});

test('grants, signing key and ports survive a restart; --fresh forgets the grants', { timeout: 90000 }, async () => {
    const discover = async (ready) => (await fetch(`${ready.identity}/.well-known/openid-configuration`)).json();
    let stack = await startStack();
    const { dir } = stack;
    const { tokens } = await signInAndExchange(stack.ready, await discover(stack.ready));
    const identity = stack.ready.identity;
    assert.equal((await stopStack(stack)).code, 0);
    const grants = path.join(dir, 'devstack', 'grants.json');
    assert.equal(fs.statSync(grants).mode & 0o077, 0, 'the kept grants are readable by their owner only');
    assert.equal(fs.statSync(path.join(dir, 'devstack', 'signing-key.json')).mode & 0o077, 0);

    stack = await startStack([], dir);
    assert.equal(stack.ready.identity, identity, 'the issuer stays the same');
    // A relay signed in before the restart renews silently, and its access token still verifies.
    const renewed = await tokenRequest(await discover(stack.ready), {
        grant_type: 'refresh_token',
        refresh_token: tokens.refresh_token,
    });
    assert.equal(renewed.status, 200, JSON.stringify(renewed.body));
    const posted = await postReport(stack.ready, JSON.stringify(report(47.1)), `Bearer ${tokens.access_token}`);
    assert.equal(posted.status, 201, JSON.stringify(posted.body));
    assert.equal((await stopStack(stack)).code, 0);

    stack = await startStack(['--fresh'], dir);
    const forgotten = await tokenRequest(await discover(stack.ready), {
        grant_type: 'refresh_token',
        refresh_token: renewed.body.refresh_token,
    });
    assert.equal(forgotten.body.error, 'invalid_grant');
    assert.equal((await stopStack(stack)).code, 0);
});

test('stops cleanly on SIGTERM and leaves nothing behind', { timeout: 60000 }, async () => {
    const stack = await startStack();
    const { ready } = stack;
    const serverFile = path.join(stack.dir, 'Orvane', 'Charts', '.server');
    assert.ok(fs.existsSync(serverFile));
    // A request held open must not keep the stack alive.
    await control(ready, 'POST', '/control/traffic', { hang: true });
    const hanging = fetch(`${ready.traffic}reports`, { method: 'POST', body: '{}' }).catch(() => 'closed');

    const result = await stopStack(stack);
    assert.deepEqual(result, { code: 0, signal: null });
    assert.equal(await hanging, 'closed');
    assert.equal(alive(ready.pid), false);
    assert.equal(fs.existsSync(stack.readyFile), false);
    assert.equal(fs.existsSync(serverFile), false, 'the endpoints file of the run is removed');
    for (const url of [ready.identity, ready.traffic, ready.web, ready.control]) {
        await assert.rejects(fetch(url), /fetch failed/);
    }
});

test('a stopped stack puts back an endpoints file that was there before', { timeout: 60000 }, async () => {
    const dir = temporaryDir();
    const serverFile = path.join(dir, 'Orvane', 'Charts', '.server');
    fs.mkdirSync(path.dirname(serverFile), { recursive: true });
    fs.writeFileSync(serverFile, '[server]\nidentity=https://id.example.org\n');
    const readyFile = path.join(dir, 'ready.json');
    const child = spawn(process.execPath, [DEVSTACK, '--data-dir', dir, '--ready-file', readyFile], { stdio: 'ignore' });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    await waitFor('the ready file', () => fs.existsSync(readyFile));
    assert.match(fs.readFileSync(serverFile, 'utf8'), /identity=http:\/\/127\.0\.0\.1:/);
    child.kill('SIGINT');
    assert.equal(await exited, 0);
    assert.equal(fs.readFileSync(serverFile, 'utf8'), '[server]\nidentity=https://id.example.org\n');
});

test('ends by itself when the process that started it dies', { timeout: 60000 }, async () => {
    const dir = temporaryDir();
    const readyFile = path.join(dir, 'ready.json');
    // A parent shell that starts the stack and then is killed without a chance to clean up.
    const parent = spawn(
        '/bin/sh',
        ['-c', `"${process.execPath}" "${DEVSTACK}" --data-dir "${dir}" --ready-file "${readyFile}" >/dev/null 2>&1 & wait`],
        { stdio: 'ignore' },
    );
    const ready = await waitFor('the ready file', () => fs.existsSync(readyFile) && JSON.parse(fs.readFileSync(readyFile, 'utf8')));
    assert.ok(alive(ready.pid));
    parent.kill('SIGKILL');
    await waitFor('the orphaned stack to end', () => !alive(ready.pid), 10000);
});

test('with --exit-on-stdin-close it ends when its standard input closes', { timeout: 60000 }, async () => {
    const dir = temporaryDir();
    const readyFile = path.join(dir, 'ready.json');
    const child = spawn(process.execPath, [DEVSTACK, '--data-dir', dir, '--ready-file', readyFile, '--exit-on-stdin-close'], {
        stdio: ['pipe', 'ignore', 'ignore'],
    });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    await waitFor('the ready file', () => fs.existsSync(readyFile));
    child.stdin.end();
    assert.equal(await exited, 0);
});

test('refuses a bad command line', async () => {
    const result = await new Promise((resolve) =>
        execFile(process.execPath, [DEVSTACK, '--access-token-ttl', 'soon'], (error, _stdout, stderr) =>
            resolve({ code: error?.code ?? 0, stderr }),
        ),
    );
    assert.equal(result.code, 2);
    assert.match(result.stderr, /--access-token-ttl/);
});
