// The outbox in storage.local: every capture is kept here, under its own id, from before
// the first request until the service has stored it. Two kinds of key:
//   "outbox"       the list: [{ id, title, mode, url, created, state, error, attempts }],
//                  oldest first (ids are UUIDv7, so their order is the order of capture);
//                  state "queued" (waits to be sent) or "failed" (refused for good);
//   "outbox:<id>"  the request body as it will be posted, pictures' bytes included.
// Only the background writes here, through one chain, so writes never interleave.
import { ext } from './ext.js';

const LIST = 'outbox';
const bodyKey = (id) => `outbox:${id}`;
let chain = Promise.resolve();

function locked(fn) {
  const run = chain.then(fn, fn);
  chain = run.catch(() => {});
  return run;
}

async function readList() {
  const stored = await ext.storage.local.get(LIST);
  return Array.isArray(stored[LIST]) ? stored[LIST] : [];
}

export function listOutbox() {
  return locked(readList);
}

export async function readBody(id) {
  const stored = await ext.storage.local.get(bodyKey(id));
  return stored[bodyKey(id)] || null;
}

// Keeps body (and its list entry) in storage; resolves once both are written.
export function putCapture(body, summary) {
  return locked(async () => {
    await ext.storage.local.set({ [bodyKey(body.id)]: body });
    const list = (await readList()).filter((item) => item.id !== body.id);
    list.push({ state: 'queued', error: null, attempts: 0, ...summary, id: body.id });
    list.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    await ext.storage.local.set({ [LIST]: list });
  });
}

export function updateSummary(id, patch) {
  return locked(async () => {
    const list = await readList();
    const item = list.find((entry) => entry.id === id);
    if (!item) return null;
    Object.assign(item, patch);
    await ext.storage.local.set({ [LIST]: list });
    return item;
  });
}

export function removeCapture(id) {
  return locked(async () => {
    const list = (await readList()).filter((item) => item.id !== id);
    await ext.storage.local.set({ [LIST]: list });
    await ext.storage.local.remove(bodyKey(id));
  });
}
