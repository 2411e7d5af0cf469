// JSON requests to the service, always by paths relative to the page's own origin, so the
// pages work the same from 127.0.0.1 and from the LAN address.
//
// A request either resolves with the answer's JSON object or rejects with an ApiFailure:
// kind "timeout" (no complete answer within the time limit), "network" (no answer at all)
// or "api" (an HTTP error status, a body that is not JSON, or a body with ok false; the
// parsed body, when there is one, is in payload). cause is the browser's own error, when
// there was one (the fetch's failure, or the parse error of a body that is not JSON).

const DEFAULT_TIMEOUT_MS = 30000;

// The preview's head script and the rest of the page are separate bundles, each with its
// own copy of this module: a failure made by one must be an ApiFailure to the other.
const BRAND = Symbol.for('mosslet.ApiFailure');

export class ApiFailure extends Error {
  constructor(kind, status, payload, cause) {
    super(`${kind} failure${status ? ` (HTTP ${status})` : ''}`);
    this.name = 'ApiFailure';
    this.kind = kind;
    this.status = status || 0;
    this.payload = payload === undefined ? null : payload;
    this.cause = cause === undefined ? null : cause;
    this[BRAND] = true;
  }

  static [Symbol.hasInstance](value) {
    return Boolean(value && value[BRAND] === true);
  }
}

// options: method, body (sent as JSON) or rawBody (a Blob or bytes, sent as they are with
// the Content-Type contentType), timeoutMs (0: none), and timeoutCoversBody
// (default true; false stops the clock once the answer's headers are in, and the body
// may then take as long as it takes).
export async function requestJson(path, options) {
  const opts = options || {};
  const timeoutMs = opts.timeoutMs === undefined ? DEFAULT_TIMEOUT_MS : opts.timeoutMs;
  const controller = new AbortController();
  let timedOut = false;
  let timer = timeoutMs > 0 ? setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs) : null;
  const stopClock = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const init = { method: opts.method || 'GET', cache: 'no-store', signal: controller.signal };
  if (opts.rawBody !== undefined) {
    init.headers = { 'Content-Type': opts.contentType || 'application/octet-stream' };
    init.body = opts.rawBody;
  } else if (opts.body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(opts.body);
  }
  try {
    let response;
    let text;
    try {
      response = await fetch(path, init);
      if (opts.timeoutCoversBody === false) stopClock();
      text = await response.text();
    } catch (err) {
      throw new ApiFailure(timedOut ? 'timeout' : 'network', 0, null, err);
    }
    let payload = null;
    let parseError;
    try {
      payload = JSON.parse(text);
    } catch (err) {
      payload = null;
      parseError = err;
    }
    if (!response.ok || payload === null || typeof payload !== 'object' || payload.ok === false) {
      throw new ApiFailure('api', response.status, payload, parseError);
    }
    return payload;
  } finally {
    stopClock();
  }
}

export function getJson(path, options) {
  return requestJson(path, Object.assign({}, options, { method: 'GET' }));
}

export function postJson(path, body, options) {
  return requestJson(path, Object.assign({}, options, { method: 'POST', body: body === undefined ? {} : body }));
}
