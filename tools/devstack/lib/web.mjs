// The charts web API and website on one port: the published version of the relay, and the probe
// that the relay uses to tell whether the machine is online.

import { parseTarget, sendError, sendJson } from './http-util.mjs';

// The relay's own version: published by default, so a relay on the stack sees no update prompt.
export const DEFAULT_VERSION = '1.1.15.0526';

// RFC 2822 date with a numeric zone, e.g. "Tue, 26 May 2020 10:00:00 +0000".
export function rfc2822(date) {
    return date.toUTCString().replace(/GMT$/, '+0000');
}

export class PublishedVersion {
    constructor(webBase) {
        this.webBase = webBase;
        this.reset();
    }

    reset() {
        this.set({ version: DEFAULT_VERSION });
    }

    set({ version, url, download_url: downloadUrl }) {
        this.version = version;
        this.downloadPageUrl = url ?? `${this.webBase}/download/skyrelay`;
        this.downloadUrl = downloadUrl ?? `${this.webBase}/download/skyrelay/${encodeURIComponent(version)}`;
        this.datePublished = rfc2822(new Date());
    }

    answer(software, operatingSystem) {
        return {
            current: this.version === DEFAULT_VERSION,
            date_published: this.datePublished,
            download_page_url: this.downloadPageUrl,
            download_url: this.downloadUrl,
            version: this.version,
            software,
            operating_system: operatingSystem,
        };
    }
}

export function createWebHandler({ published, log }) {
    return function handle(req, res) {
        const { path, query } = parseTarget(req);
        req.resume();

        if (path === '/assets/online_detection' && (req.method === 'GET' || req.method === 'HEAD')) {
            res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
            res.end(req.method === 'HEAD' ? undefined : 'online\n');
            return;
        }

        if (path === '/1/versions/latest' && req.method === 'GET') {
            const operatingSystem = query.get('operating_system');
            const software = query.get('software');
            if (!operatingSystem || !software) {
                sendError(res, 400, 'invalid_request', 'operating_system and software are required');
                return;
            }
            log(`web: version query for ${software} on ${operatingSystem}: ${published.version}`);
            sendJson(res, 200, published.answer(software, operatingSystem));
            return;
        }

        if (path.startsWith('/download/') && req.method === 'GET') {
            res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
            res.end('<!DOCTYPE html><title>Skyrelay download</title><p>Development stack: no download here.</p>\n');
            return;
        }

        sendError(res, 404, 'not_found', `no resource at ${path}`);
    };
}
