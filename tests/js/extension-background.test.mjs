// The browser extension's background parts that need no browser: note ids, what each
// answer of the service means for the outbox, and which pictures go with a capture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { uuidv7, UUIDV7 } from '../../extension/src/background/uuid7.js';
import { postCapture } from '../../extension/src/background/send.js';
import { collectPictures, dataUrlPicture, EACH_LIMIT, COUNT_LIMIT } from '../../extension/src/background/pictures.js';

async function serve(handler) {
  const server = http.createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

test('note ids are lower-case UUIDv7 in the order they were made, with the time in front', () => {
  const before = Date.now();
  const ids = Array.from({ length: 2000 }, () => uuidv7());
  for (const id of ids) assert.match(id, UUIDV7);
  assert.deepEqual([...ids].sort(), ids, 'ids made one after another sort in that order');
  assert.equal(new Set(ids).size, ids.length);
  const ms = parseInt(ids[0].replace(/-/g, '').slice(0, 12), 16);
  assert.ok(ms >= before && ms <= Date.now() + 1);
});

// [answer status, answer body, outcome, code]
const ANSWERS = [
  [200, { ok: true, id: 'x', created_at: 1, duplicate: false, images_saved: 0, images_queued: 0 }, 'sent', undefined],
  [200, { ok: true, id: 'x', created_at: 1, duplicate: true }, 'sent', undefined],
  [200, { ok: false, error: 'strange' }, 'failed', 'strange'],
  [400, { ok: false, error: 'invalid_id', message: 'bad id' }, 'failed', 'invalid_id'],
  [403, { ok: false, error: 'origin_not_allowed', message: 'no' }, 'failed', 'origin_not_allowed'],
  [401, { ok: false, error: 'lan_token_required', message: 'pair first' }, 'retry', 'lan_token_required'],
  [413, { ok: false, error: 'file_too_large', message: 'mosslet.jsonl exceeds the 70MB limit (70.0MB).', current_size_mb: 70 }, 'retry', 'file_too_large'],
  [413, { ok: false, error: 'image_too_large', message: 'too big' }, 'failed', 'image_too_large'],
  [413, { ok: false, error: 'clip_too_large', message: 'too big' }, 'failed', 'clip_too_large'],
  [500, { ok: false, error: 'internal' }, 'retry', 'internal'],
  [503, null, 'retry', 'http_503'],
];

test('each answer of the service sends, keeps or refuses the capture', async () => {
  let planned = null;
  const seen = [];
  const server = await serve((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      seen.push({ path: req.url, auth: req.headers.authorization, body: JSON.parse(body) });
      res.writeHead(planned[0], { 'Content-Type': 'application/json' });
      res.end(planned[1] ? JSON.stringify(planned[1]) : '<html>busy</html>');
    });
  });
  try {
    for (const answer of ANSWERS) {
      planned = answer;
      const result = await postCapture({ serviceUrl: server.url, token: 'secret-token' }, { id: 'x', content: 'hi' });
      assert.equal(result.outcome, answer[2], `HTTP ${answer[0]} ${JSON.stringify(answer[1])}`);
      if (answer[3]) assert.equal(result.code, answer[3]);
    }
    assert.equal(seen[0].path, '/mosslet/clip');
    assert.equal(seen[0].auth, 'Bearer secret-token');
    assert.deepEqual(seen[0].body, { id: 'x', content: 'hi' });
  } finally {
    await server.close();
  }
  const closed = await serve(() => {});
  await closed.close();
  const unreachable = await postCapture({ serviceUrl: closed.url, token: '' }, { id: 'x' });
  assert.equal(unreachable.outcome, 'retry');
  assert.equal(unreachable.code, 'service_unreachable');
});

test('data: pictures are decoded, base64 or not; other data: addresses are not pictures', () => {
  assert.deepEqual(dataUrlPicture('data:image/png;base64,iVBORw0K'), { url: 'data:image/png;base64,iVBORw0K', data: 'iVBORw0K', type: 'image/png' });
  const svg = dataUrlPicture('data:image/svg+xml,%3Csvg%2F%3E');
  assert.equal(Buffer.from(svg.data, 'base64').toString(), '<svg/>');
  assert.equal(dataUrlPicture('data:text/html,<b>x</b>'), null);
});

test('pictures: fetched here, else by the page; too large ones stay remote', async () => {
  const big = Buffer.alloc(EACH_LIMIT + 1, 7);
  const server = await serve((req, res) => {
    if (req.url.startsWith('/small.png')) { res.writeHead(200, { 'Content-Type': 'image/png' }); res.end(Buffer.from([1, 2, 3])); return; }
    if (req.url === '/big.png') { res.writeHead(200, { 'Content-Type': 'image/png' }); res.end(big); return; }
    res.writeHead(404);
    res.end();
  });
  try {
    const asked = [];
    const fetchInPage = async (urls) => {
      asked.push(...urls);
      return urls.map((url) => (url.startsWith('blob:') ? { url, data: 'AAEC', type: 'image/webp' } : null));
    };
    const urls = [`${server.url}/small.png`, `${server.url}/big.png`, `${server.url}/gone.png`, 'blob:http://page.test/1234', 'data:image/gif;base64,R0lGOD'];
    const pictures = await collectPictures(urls, fetchInPage);
    assert.deepEqual(pictures.map((p) => p.url), [urls[0], urls[3], urls[4]]);
    assert.equal(pictures[0].data, 'AQID');
    assert.equal(pictures[0].type, 'image/png');
    assert.equal(pictures[1].type, 'image/webp');
    // The page is asked only for what the background could not fetch (not the one too large).
    assert.deepEqual(asked.sort(), [urls[2], urls[3]].sort());
    const many = Array.from({ length: COUNT_LIMIT + 5 }, (_, i) => `${server.url}/small.png?n=${i}`);
    const first = await collectPictures(many, fetchInPage);
    assert.deepEqual(first.map((p) => p.url), many.slice(0, COUNT_LIMIT), 'as many as the service takes, in order');
  } finally {
    await server.close();
  }
});
