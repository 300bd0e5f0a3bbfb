// Storage for the identity provider's artifacts (sessions, interactions, grants, codes, refresh
// tokens), held in memory. Unlike the provider's bundled memory adapter it can be searched, which the
// control API needs to revoke every grant of one user. With persistTo(file) every change is also
// written to that file (owner-only, replaced atomically) and what it holds is read back at the next
// start, so a relay's stored session survives a restart of the stack.
import fs from 'node:fs';
import path from 'node:path';

const GRANTABLE = new Set([
    'AccessToken',
    'AuthorizationCode',
    'RefreshToken',
    'DeviceCode',
    'BackchannelAuthenticationRequest',
    'PreAuthorizedCode',
]);

export class ArtifactStore {
    constructor() {
        // key "Model:id" -> { model, id, payload, expiresAt (ms or Infinity) }
        this.entries = new Map();
        this.file = undefined;
        this.saveScheduled = false;
    }

    // Loads what `file` holds (entries not yet expired) and keeps the file up to date from now on.
    // Returns the number of entries loaded.
    persistTo(file) {
        this.file = file;
        let loaded = 0;
        try {
            const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
            const now = Date.now();
            for (const { model, id, payload, expiresAt } of saved.entries ?? []) {
                const expires = expiresAt === null ? Infinity : expiresAt;
                if (expires <= now) continue;
                this.entries.set(`${model}:${id}`, { model, id, payload, expiresAt: expires });
                loaded += 1;
            }
        } catch (error) {
            if (error.code !== 'ENOENT') process.stderr.write(`devstack: ${file} not read (${error.message}); starting without grants\n`);
        }
        return loaded;
    }

    // Called after every change; the file is written once per turn of the event loop.
    changed() {
        if (!this.file || this.saveScheduled) return;
        this.saveScheduled = true;
        setImmediate(() => {
            this.saveScheduled = false;
            this.saveNow();
        });
    }

    saveNow() {
        if (!this.file) return;
        const entries = [...this.entries.values()].map(({ model, id, payload, expiresAt }) => ({
            model,
            id,
            payload,
            expiresAt: Number.isFinite(expiresAt) ? expiresAt : null,
        }));
        fs.mkdirSync(path.dirname(this.file), { recursive: true, mode: 0o700 });
        const temporary = `${this.file}.${process.pid}.tmp`;
        fs.writeFileSync(temporary, `${JSON.stringify({ entries })}\n`, { mode: 0o600 });
        fs.renameSync(temporary, this.file);
    }

    get(model, id) {
        const entry = this.entries.get(`${model}:${id}`);
        if (!entry) return undefined;
        if (entry.expiresAt <= Date.now()) {
            this.entries.delete(`${model}:${id}`);
            return undefined;
        }
        return entry;
    }

    set(model, id, payload, expiresIn) {
        const expiresAt = typeof expiresIn === 'number' ? Date.now() + expiresIn * 1000 : Infinity;
        this.entries.set(`${model}:${id}`, { model, id, payload, expiresAt });
        this.changed();
    }

    delete(model, id) {
        this.entries.delete(`${model}:${id}`);
        this.changed();
    }

    *live(model) {
        const now = Date.now();
        for (const [key, entry] of this.entries) {
            if (entry.expiresAt <= now) {
                this.entries.delete(key);
                continue;
            }
            if (!model || entry.model === model) yield entry;
        }
    }

    // Removes every artifact that belongs to the grant, and the grant itself.
    revokeGrant(grantId) {
        let removed = 0;
        for (const [key, entry] of this.entries) {
            const belongs =
                (GRANTABLE.has(entry.model) && entry.payload.grantId === grantId) ||
                (entry.model === 'Grant' && entry.id === grantId);
            if (belongs) {
                this.entries.delete(key);
                removed += 1;
            }
        }
        if (removed > 0) this.changed();
        return removed;
    }

    // Revokes every grant of the account and ends its sessions; returns the number of grants revoked.
    revokeAccount(accountId) {
        const grantIds = new Set();
        for (const entry of this.live('Grant')) {
            if (entry.payload.accountId === accountId) grantIds.add(entry.id);
        }
        // Tokens whose grant has already gone still name the account: catch them as well.
        for (const entry of this.live()) {
            if (GRANTABLE.has(entry.model) && entry.payload.accountId === accountId && entry.payload.grantId) {
                grantIds.add(entry.payload.grantId);
            }
        }
        for (const grantId of grantIds) this.revokeGrant(grantId);
        for (const entry of this.live('Session')) {
            if (entry.payload.accountId === accountId) this.delete('Session', entry.id);
        }
        return grantIds.size;
    }

    clear() {
        this.entries.clear();
        this.changed();
    }
}

// Returns the adapter class the provider instantiates once per model name.
export function adapterFor(store) {
    return class StoreAdapter {
        constructor(model) {
            this.model = model;
        }

        async upsert(id, payload, expiresIn) {
            store.set(this.model, id, payload, expiresIn);
        }

        async find(id) {
            return store.get(this.model, id)?.payload;
        }

        async findByUid(uid) {
            for (const entry of store.live(this.model)) {
                if (entry.payload.uid === uid) return entry.payload;
            }
            return undefined;
        }

        async findByUserCode(userCode) {
            for (const entry of store.live(this.model)) {
                if (entry.payload.userCode === userCode) return entry.payload;
            }
            return undefined;
        }

        async consume(id) {
            const entry = store.get(this.model, id);
            if (entry) {
                entry.payload.consumed = Math.floor(Date.now() / 1000);
                store.changed();
            }
        }

        async destroy(id) {
            store.delete(this.model, id);
        }

        async revokeByGrantId(grantId) {
            store.revokeGrant(grantId);
        }
    };
}
