#!/usr/bin/env node
// Signs the development stack's demo account in without a person and prints the token answer as
// JSON on standard output: discovery, the hybrid authorization request played by the scripted
// browser, then the code exchange with the client's secret.
//
//   node sign-in.mjs <ready file of devstack.mjs>
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const REDIRECT = 'orvane-traffic-desktop://oidc_sign_in_redirect';
const SCOPE = 'openid traffic userinfo offline_access charts';

function fail(message) {
    process.stderr.write(`sign-in: ${message}\n`);
    process.exit(1);
}

const readyFile = process.argv[2];
if (!readyFile) fail('usage: sign-in.mjs <ready file>');
const ready = JSON.parse(readFileSync(readyFile, 'utf8'));
const source = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

const discovery = await (await fetch(`${ready.identity}/.well-known/openid-configuration`)).json();
const state = randomBytes(12).toString('hex');
const authorization = new URL(discovery.authorization_endpoint);
for (const [key, value] of Object.entries({
    client_id: ready.client_id,
    response_type: 'code id_token',
    redirect_uri: REDIRECT,
    scope: SCOPE,
    state,
    nonce: randomBytes(12).toString('hex'),
    prompt: 'login',
})) {
    authorization.searchParams.set(key, value);
}

// The scripted browser hands the final redirect to "$SKYRELAY_APP <url>": here, a script keeping it.
const work = mkdtempSync(join(tmpdir(), 'sign-in-'));
try {
    const kept = join(work, 'redirect');
    const app = join(work, 'app');
    writeFileSync(app, `#!/bin/sh\nprintf '%s' "$1" > '${kept}'\n`);
    chmodSync(app, 0o700);
    await new Promise((done, reject) =>
        execFile(join(source, 'tools/browser/skyrelay-browser'), [authorization.toString()],
            { env: { ...process.env, SKYRELAY_APP: app }, timeout: 60000 },
            (error) => (error ? reject(error) : done())));
    const redirect = readFileSync(kept, 'utf8');
    const fragment = new URLSearchParams(redirect.slice(redirect.indexOf('#') + 1));
    if (fragment.get('state') !== state) fail('the redirect carries another state');

    const basic = Buffer.from(`${ready.client_id}:${ready.client_secret}`).toString('base64');
    const answer = await fetch(discovery.token_endpoint, {
        method: 'POST',
        headers: { Authorization: `Basic ${basic}`, 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ grant_type: 'authorization_code', code: fragment.get('code'), redirect_uri: REDIRECT }),
    });
    if (!answer.ok) fail(`the token endpoint answered ${answer.status}`);
    process.stdout.write(JSON.stringify(await answer.json()));
} catch (error) {
    fail(error.message);
} finally {
    rmSync(work, { recursive: true, force: true });
}
