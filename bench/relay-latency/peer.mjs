// The traffic service's stand-in for the sender comparison: plain http and https (a throwaway
// certificate given on the command line) on 127.0.0.1, keep-alive, every POST answered 201 "{}".
// A POST is stamped when its body is complete ("end"), not when its headers arrive, so a body that
// the client holds back is measured.
//
//   node peer.mjs --cert server.pem --key server.key --ready ready.json
//   GET /stats on either port: the stamped arrivals since the last /stats, then forgets them.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { performance } from 'node:perf_hooks';

const args = process.argv.slice(2);
const option = (name) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
};

// Wall-clock microseconds (the client stamps with CLOCK_REALTIME): the high-resolution time origin
// plus the monotonic time since.
const nowUs = () => (performance.timeOrigin + performance.now()) * 1000;

let arrivals = [];
let connections = 0;

function handler(request, response) {
    if (request.method === 'GET' && request.url === '/stats') {
        const body = JSON.stringify({ arrivals, connections });
        arrivals = [];
        connections = 0;
        response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
        response.end(body);
        return;
    }
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
        const receivedUs = nowUs();
        try {
            const report = JSON.parse(Buffer.concat(chunks).toString('utf8'));
            arrivals.push({ sequence: report.sequence, sent_us: report.sent_us, received_us: receivedUs });
        } catch {
            arrivals.push({ sequence: -1, sent_us: 0, received_us: receivedUs });
        }
        response.writeHead(201, { 'Content-Type': 'application/json', 'Content-Length': 2 });
        response.end('{}');
    });
}

const plain = http.createServer({ keepAliveTimeout: 60000 }, handler);
const secure = https.createServer(
    { cert: fs.readFileSync(option('--cert')), key: fs.readFileSync(option('--key')), keepAliveTimeout: 60000 },
    handler);
for (const server of [plain, secure]) server.on('connection', () => ++connections);
const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
const ports = { http: await listen(plain), https: await listen(secure) };
fs.writeFileSync(option('--ready'), JSON.stringify(ports));
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));
