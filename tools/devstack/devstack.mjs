#!/usr/bin/env node
// Skyrelay's local development stack: identity provider, traffic service, web API and a control API
// for tests, all on 127.0.0.1 and free ports, in this one process.
//
//   node tools/devstack/devstack.mjs [--data-dir DIR] [--ready-file FILE]
//        [--access-token-ttl SECONDS] [--refresh-token-ttl SECONDS] [--exit-on-stdin-close] [--quiet] [--fresh]
//
// Writes DIR/Orvane/Charts/.server pointing the relay at the stack, then the ready file (JSON) once
// every listener is up. The provider's grants, its signing key and the ports are kept in
// DIR/devstack/, so a relay signed in before signs in silently after a restart; --fresh forgets them.
// Stops on SIGINT/SIGTERM, when its parent process goes away, or (with --exit-on-stdin-close) when
// its standard input closes.

import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { exportJWK, generateKeyPair } from 'jose';

import { createControlHandler } from './lib/control.mjs';
import { close, listen, sendError } from './lib/http-util.mjs';
import { CLIENT, DEMO_ACCOUNT, RESOURCE, createIdentity } from './lib/identity.mjs';
import { ArtifactStore } from './lib/store-adapter.mjs';
import { TrafficState, createTrafficHandler } from './lib/traffic.mjs';
import { PublishedVersion, createWebHandler } from './lib/web.mjs';
import { createWsTraffic } from './lib/ws-traffic.mjs';

// The process that started us, read before anything else can take time.
const parent = process.ppid;
const HERE = path.dirname(fileURLToPath(import.meta.url));
const USAGE = `usage: node tools/devstack/devstack.mjs [--data-dir DIR] [--ready-file FILE]
       [--access-token-ttl SECONDS] [--refresh-token-ttl SECONDS] [--exit-on-stdin-close] [--quiet] [--fresh]`;

function fail(message) {
    process.stderr.write(`devstack: ${message}\n${USAGE}\n`);
    process.exit(2);
}

function parseArguments(argv) {
    const options = {
        dataDir: path.join(HERE, '.devstack-data'),
        readyFile: undefined,
        accessTokenTtl: 3600,
        refreshTokenTtl: 14 * 24 * 3600,
        exitOnStdinClose: false,
        quiet: false,
        fresh: false,
    };
    const seconds = (name, value) => {
        const number = Number(value);
        if (!Number.isInteger(number) || number < 1) fail(`${name} needs a whole number of seconds >= 1, not "${value}"`);
        return number;
    };
    for (let i = 0; i < argv.length; i += 1) {
        const argument = argv[i];
        const [name, inline] = argument.startsWith('--') && argument.includes('=') ? argument.split(/=(.*)/s, 2) : [argument, undefined];
        const value = () => {
            if (inline !== undefined) return inline;
            i += 1;
            if (i >= argv.length) fail(`${name} needs a value`);
            return argv[i];
        };
        switch (name) {
            case '--data-dir':
                options.dataDir = path.resolve(value());
                break;
            case '--ready-file':
                options.readyFile = path.resolve(value());
                break;
            case '--access-token-ttl':
                options.accessTokenTtl = seconds(name, value());
                break;
            case '--refresh-token-ttl':
                options.refreshTokenTtl = seconds(name, value());
                break;
            case '--exit-on-stdin-close':
                options.exitOnStdinClose = true;
                break;
            case '--quiet':
                options.quiet = true;
                break;
            case '--fresh':
                options.fresh = true;
                break;
            case '-h':
            case '--help':
                process.stdout.write(`${USAGE}\n`);
                process.exit(0);
                break;
            default:
                fail(`unknown argument "${argument}"`);
        }
    }
    return options;
}

function log(message) {
    const time = new Date().toISOString().slice(11, 23);
    process.stdout.write(`${time} ${message}\n`);
}

// Replaces a file atomically, so a reader polling for it never sees half of it.
function writeAtomically(file, text) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const temporary = `${file}.${process.pid}.tmp`;
    // Owner-only: the kept state holds a signing key and grants.
    fs.writeFileSync(temporary, text, { mode: 0o600 });
    fs.renameSync(temporary, file);
}

// The JSON a file of an earlier run holds, or undefined.
function readJson(file) {
    try {
        return JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch {
        return undefined;
    }
}

function serverFileText(urls) {
    return [
        '[server]',
        `identity=${urls.identity}`,
        `api=${urls.api}`,
        `traffic=${urls.traffic}`,
        `web=${urls.web}`,
        `data=${urls.data}`,
        `ws_traffic=${urls.ws_traffic}`,
        '',
    ].join('\n');
}

// Guards a request handler: an unexpected fault answers 500 instead of ending the stack.
function guarded(name, handler) {
    return (req, res) => {
        Promise.resolve()
            .then(() => handler(req, res))
            .catch((error) => {
                log(`${name}: request failed: ${error?.stack ?? error}`);
                if (!res.headersSent) sendError(res, 500, 'server_error', 'internal error of the development stack');
                else res.destroy();
            });
    };
}

async function main() {
    const options = parseArguments(process.argv.slice(2));

    const servers = {
        identity: http.createServer(),
        traffic: http.createServer(),
        web: http.createServer(),
        control: http.createServer(),
        ws_traffic: http.createServer(),
    };
    for (const server of Object.values(servers)) server.keepAliveTimeout = 5000;

    // What outlives a run: grants, the signing key and the ports (so the issuer stays the same).
    const stateDir = path.join(options.dataDir, 'devstack');
    if (options.fresh) fs.rmSync(stateDir, { recursive: true, force: true });
    fs.mkdirSync(stateDir, { recursive: true, mode: 0o700 });
    const portsFile = path.join(stateDir, 'ports.json');
    const keyFile = path.join(stateDir, 'signing-key.json');
    const savedPorts = readJson(portsFile) ?? {};

    const ports = {};
    for (const [name, server] of Object.entries(servers)) {
        // The port of the last run when it is free, else any free one.
        try {
            ports[name] = Number.isInteger(savedPorts[name]) ? await listen(server, savedPorts[name]) : await listen(server);
        } catch {
            ports[name] = await listen(server);
        }
    }
    writeAtomically(portsFile, `${JSON.stringify(ports)}\n`);

    const origin = (port) => `http://127.0.0.1:${port}`;
    const urls = {
        identity: origin(ports.identity),
        traffic: `${origin(ports.traffic)}/`,
        api: `${origin(ports.web)}/`,
        web: origin(ports.web),
        data: `${origin(ports.web)}/data/`,
        control: origin(ports.control),
        ws_traffic: `ws://127.0.0.1:${ports.ws_traffic}/`,
    };

    // The signing key of the first run is kept: tokens issued before a restart still verify.
    let privateJwk = readJson(keyFile);
    if (!privateJwk?.d) {
        const { privateKey } = await generateKeyPair('RS256', { extractable: true, modulusLength: 2048 });
        privateJwk = { ...(await exportJWK(privateKey)), alg: 'RS256', use: 'sig', kid: crypto.randomUUID() };
        writeAtomically(keyFile, `${JSON.stringify(privateJwk)}\n`);
    }
    const { d, p, q, dp, dq, qi, ...publicJwk } = privateJwk;

    const store = new ArtifactStore();
    const kept = store.persistTo(path.join(stateDir, 'grants.json'));
    const { handle: identityHandler } = createIdentity({
        issuer: urls.identity,
        jwks: { keys: [privateJwk] },
        store,
        accessTokenTtl: options.accessTokenTtl,
        refreshTokenTtl: options.refreshTokenTtl,
        log,
    });
    const trafficState = new TrafficState();
    const published = new PublishedVersion(urls.web);

    let identityDown = false;
    const identity = {
        isDown: () => identityDown,
        async setDown(down) {
            if (down === identityDown) return;
            if (down) {
                identityDown = true;
                await close(servers.identity);
            } else {
                // Back on the same port, so the issuer and every stored URL stay right.
                await listen(servers.identity, ports.identity);
                identityDown = false;
            }
        },
    };

    servers.identity.on('request', identityHandler);
    servers.traffic.on(
        'request',
        guarded(
            'traffic',
            createTrafficHandler({
                state: trafficState,
                issuer: urls.identity,
                audience: RESOURCE,
                publicJwks: { keys: [publicJwk] },
                // One line per request is too much under a steady stream of positions.
                log: options.quiet ? () => {} : log,
            }),
        ),
    );
    servers.web.on('request', guarded('web', createWebHandler({ published, log })));
    const wsTraffic = createWsTraffic({
        server: servers.ws_traffic,
        port: ports.ws_traffic,
        traffic: trafficState,
        issuer: urls.identity,
        audience: RESOURCE,
        publicJwks: { keys: [publicJwk] },
        log: options.quiet ? () => {} : log,
    });
    servers.ws_traffic.on('request', (_req, res) => sendError(res, 426, 'upgrade_required', 'ws_traffic speaks WebSocket only'));
    const controlHandler = createControlHandler({ traffic: trafficState, published, store, identity, log });
    servers.control.on(
        'request',
        guarded('control', async (req, res) => {
            if (await wsTraffic.handleControl(req, res)) return;
            if (req.method === 'POST' && req.url === '/control/reset') await wsTraffic.reset();
            await controlHandler(req, res);
        }),
    );

    // The endpoints file; a file that was there before is put back at the end.
    const serverFile = path.join(options.dataDir, 'Orvane', 'Charts', '.server');
    let previousServerFile;
    try {
        previousServerFile = fs.readFileSync(serverFile);
    } catch {
        previousServerFile = undefined;
    }
    const ourServerFile = serverFileText(urls);
    writeAtomically(serverFile, ourServerFile);

    log(`devstack: identity  ${urls.identity}  (discovery: ${urls.identity}/.well-known/openid-configuration)`);
    log(`devstack: traffic   ${urls.traffic}  (POST/GET reports)`);
    log(`devstack: api       ${urls.api}  (1/versions/latest)`);
    log(`devstack: web       ${urls.web}  (assets/online_detection)`);
    log(`devstack: ws_traffic ${urls.ws_traffic}  (WebSocket request envelopes: GET/POST/PUT /reports)`);
    log(`devstack: control   ${urls.control}  (POST /control/traffic, /control/identity, /control/revoke, ...)`);
    log(`devstack: endpoints file ${serverFile}`);
    log(`devstack: client "${CLIENT.client_id}", access tokens live ${options.accessTokenTtl} s, refresh tokens ${options.refreshTokenTtl} s`);
    log(`devstack: demo account ${DEMO_ACCOUNT.username} / ${DEMO_ACCOUNT.password} (sub ${DEMO_ACCOUNT.sub})`);
    log(`devstack: grants kept in ${stateDir} (${kept} entries from the last run; --fresh forgets them)`);

    if (options.readyFile) {
        writeAtomically(
            options.readyFile,
            `${JSON.stringify(
                {
                    identity: urls.identity,
                    traffic: urls.traffic,
                    api: urls.api,
                    web: urls.web,
                    data: urls.data,
                    control: urls.control,
                    ws_traffic: urls.ws_traffic,
                    client_id: CLIENT.client_id,
                    client_secret: CLIENT.client_secret,
                    redirect_uri: CLIENT.redirect_uris[0],
                    username: DEMO_ACCOUNT.username,
                    password: DEMO_ACCOUNT.password,
                    sub: DEMO_ACCOUNT.sub,
                    audience: RESOURCE,
                    access_token_ttl: options.accessTokenTtl,
                    refresh_token_ttl: options.refreshTokenTtl,
                    server_file: serverFile,
                    data_dir: options.dataDir,
                    pid: process.pid,
                },
                null,
                2,
            )}\n`,
        );
    }
    log('devstack: ready (Ctrl-C stops)');

    let stopping = false;
    async function stop(reason) {
        if (stopping) return;
        stopping = true;
        log(`devstack: stopping (${reason})`);
        // Never hang on the way out.
        setTimeout(() => process.exit(0), 3000).unref();
        trafficState.releaseHanging();
        await wsTraffic.stop();
        await Promise.all(Object.values(servers).map((server) => close(server)));
        try {
            store.saveNow();
            if (options.readyFile) fs.rmSync(options.readyFile, { force: true });
            const current = fs.existsSync(serverFile) ? fs.readFileSync(serverFile, 'utf8') : undefined;
            if (current === ourServerFile) {
                if (previousServerFile !== undefined) writeAtomically(serverFile, previousServerFile);
                else fs.rmSync(serverFile, { force: true });
            }
        } catch (error) {
            log(`devstack: cleaning up failed: ${error.message}`);
        }
        log('devstack: stopped');
        process.exit(0);
    }

    process.on('SIGINT', () => stop('SIGINT'));
    process.on('SIGTERM', () => stop('SIGTERM'));
    process.on('SIGHUP', () => stop('SIGHUP'));
    // A reader of our output that went away (a killed pipe) ends the stack instead of crashing it.
    process.stdout.on('error', () => stop('standard output closed'));

    // A parent that dies (a crashed test, a closed terminal) leaves this process re-parented.
    setInterval(() => {
        if (process.ppid !== parent) stop(`parent process ${parent} ended`);
    }, 500).unref();
    if (options.exitOnStdinClose) {
        process.stdin.on('end', () => stop('standard input closed'));
        process.stdin.on('error', () => stop('standard input closed'));
        process.stdin.resume();
    }
    // Keep the event loop alive even when every listener is closed (identity down).
    setInterval(() => {}, 1 << 30);
}

main().catch((error) => {
    process.stderr.write(`devstack: could not start: ${error?.stack ?? error}\n`);
    process.exit(1);
});
