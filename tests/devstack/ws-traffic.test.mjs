// Tests of the development stack's ws_traffic service (the traffic service over a WebSocket) against
// the real stack on 127.0.0.1: node --test tests/devstack/
// Answers to a valid bearer token are covered by tests/netlib/websocket (the library's own client).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const STACK = path.join(ROOT, 'tools', 'devstack');
const WebSocket = createRequire(path.join(STACK, 'package.json'))('ws');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, predicate, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const value = await predicate();
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await sleep(25);
    }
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

// An open client that collects every text message and its close.
function open(url) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        const client = { ws, messages: [], closed: false };
        ws.on('message', (data) => client.messages.push(JSON.parse(data.toString('utf8'))));
        ws.on('close', () => (client.closed = true));
        ws.once('open', () => resolve(client));
        ws.once('error', reject);
    });
}

function envelope(fields) {
    return JSON.stringify({
        method: 'GET',
        path: '/reports?size=1&sort=-created&age=60&created_by=pilot-0001',
        dataFormat: 'application/json',
        id: 0,
        headers: { Authorization: ['Bearer not-a-token'], request_id: ['1700000000000'] },
        data: null,
        ...fields,
    });
}

describe('ws_traffic', { timeout: 60000 }, () => {
    let dir;
    let child;
    let ready;

    before(async () => {
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ws-traffic-test-'));
        const readyFile = path.join(dir, 'ready.json');
        child = spawn(process.execPath, [path.join(STACK, 'devstack.mjs'), '--data-dir', dir, '--ready-file', readyFile], {
            stdio: ['ignore', 'ignore', 'inherit'],
        });
        ready = await waitFor('the ready file', () => fs.existsSync(readyFile) && JSON.parse(fs.readFileSync(readyFile, 'utf8')));
    });

    after(async () => {
        if (child && child.exitCode === null) {
            const exited = new Promise((resolve) => child.on('exit', resolve));
            child.kill('SIGTERM');
            await exited;
        }
        if (dir) fs.rmSync(dir, { recursive: true, force: true });
    });

    test('is announced in the ready file and the endpoints file, and speaks only WebSocket', async () => {
        assert.match(ready.ws_traffic, /^ws:\/\/127\.0\.0\.1:\d+\/$/);
        const server = fs.readFileSync(path.join(dir, 'Orvane', 'Charts', '.server'), 'utf8');
        assert.ok(server.includes(`ws_traffic=${ready.ws_traffic}\n`));
        const plain = await fetch(ready.ws_traffic.replace(/^ws:/, 'http:'));
        assert.equal(plain.status, 426);
    });

    test('refused envelopes are answered with the error, in order, and every envelope is recorded', async () => {
        await control(ready, 'POST', '/control/reset');
        const client = await open(ready.ws_traffic);
        const sent = [
            envelope({}),
            'not json',
            envelope({ path: '/elsewhere' }),
            envelope({ method: 'DELETE' }),
            envelope({ method: 'POST', headers: { request_id: ['7'] }, data: { a: 1 } }),
        ];
        for (const text of sent) client.ws.send(text);
        await waitFor('five answers', () => client.messages.length === sent.length);

        assert.deepEqual(
            client.messages.map((message) => [message.status, message.error]),
            [
                [401, 'invalid_token'],
                [400, 'invalid_request'],
                [404, 'not_found'],
                [405, 'method_not_allowed'],
                [401, 'invalid_token'],
            ],
        );
        assert.equal(client.messages[0].id, 0);
        assert.deepEqual(client.messages[0].headers.request_id, ['1700000000000']);
        assert.deepEqual(client.messages[4].headers.request_id, ['7']);

        const envelopes = await control(ready, 'GET', '/control/ws/envelopes');
        assert.equal(envelopes.length, sent.length);
        assert.deepEqual(envelopes[0].envelope, JSON.parse(sent[0]));
        assert.equal(envelopes[1].envelope, 'not json');
        assert.ok(envelopes.every((entry) => entry.connection === 1));
        assert.equal((await control(ready, 'GET', '/control/reports')).length, 0);
        const requests = (await control(ready, 'GET', '/control/requests')).filter((entry) => entry.channel === 'websocket');
        assert.equal(requests.length, sent.length);
        client.ws.close();
    });

    test('goes down with its connections, comes back on the same port, and cuts connections on request', async () => {
        await control(ready, 'POST', '/control/reset');
        const first = await open(ready.ws_traffic);
        assert.equal((await control(ready, 'POST', '/control/ws', { down: true })).down, true);
        await waitFor('the connection to close', () => first.closed);
        await assert.rejects(open(ready.ws_traffic));

        assert.equal((await control(ready, 'POST', '/control/ws', { down: false })).down, false);
        const second = await open(ready.ws_traffic);
        assert.equal((await control(ready, 'POST', '/control/ws', { drop_every_ms: 100 })).drop_every_ms, 100);
        await waitFor('the drop', () => second.closed);
        const state = await control(ready, 'POST', '/control/ws', { drop_every_ms: 0 });
        assert.equal(state.clients, 0);

        const third = await open(ready.ws_traffic);
        await control(ready, 'POST', '/control/ws', { drop: true });
        await waitFor('the cut', () => third.closed);

        const bad = await fetch(`${ready.control}/control/ws`, { method: 'POST', body: '{"drop_every_ms": -1}' });
        assert.equal(bad.status, 400);
        const reset = await control(ready, 'POST', '/control/reset');
        assert.ok(reset);
        assert.deepEqual(await control(ready, 'GET', '/control/ws'), {
            down: false,
            drop_every_ms: 0,
            clients: 0,
            connections: 0,
            envelopes: 0,
        });
    });
});
