// In-memory storage for the identity provider's artifacts (sessions, interactions, grants, codes,
// refresh tokens). Unlike the provider's bundled memory adapter it can be searched, which the control
// API needs to revoke every grant of one user. Nothing survives a restart of the stack.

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
    }

    delete(model, id) {
        this.entries.delete(`${model}:${id}`);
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
            if (entry) entry.payload.consumed = Math.floor(Date.now() / 1000);
        }

        async destroy(id) {
            store.delete(this.model, id);
        }

        async revokeByGrantId(grantId) {
            store.revokeGrant(grantId);
        }
    };
}
