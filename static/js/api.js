// JSON requests to the service, always by paths relative to the page's own origin, so the
// pages work the same from 127.0.0.1 and from the LAN address.
//
// A request either resolves with the answer's JSON object or rejects with an ApiFailure:
// kind "timeout" (no complete answer within the time limit), "network" (no answer at all)
// or "api" (an HTTP error status, a body that is not JSON, or a body with ok false; the
// parsed body, when there is one, is in payload).
(function (global) {
  'use strict';

  const DEFAULT_TIMEOUT_MS = 30000;

  class ApiFailure extends Error {
    constructor(kind, status, payload) {
      super(`${kind} failure${status ? ` (HTTP ${status})` : ''}`);
      this.name = 'ApiFailure';
      this.kind = kind;
      this.status = status || 0;
      this.payload = payload === undefined ? null : payload;
    }
  }

  async function requestJson(path, options) {
    const opts = options || {};
    const timeoutMs = opts.timeoutMs === undefined ? DEFAULT_TIMEOUT_MS : opts.timeoutMs;
    const controller = new AbortController();
    let timedOut = false;
    const timer = timeoutMs > 0 ? setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs) : null;

    const init = { method: opts.method || 'GET', cache: 'no-store', signal: controller.signal };
    if (opts.body !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(opts.body);
    }
    try {
      let response;
      let text;
      try {
        response = await fetch(path, init);
        text = await response.text();
      } catch (err) {
        throw new ApiFailure(timedOut ? 'timeout' : 'network', 0, null);
      }
      let payload = null;
      try {
        payload = JSON.parse(text);
      } catch (err) {
        payload = null;
      }
      if (!response.ok || payload === null || typeof payload !== 'object' || payload.ok === false) {
        throw new ApiFailure('api', response.status, payload);
      }
      return payload;
    } finally {
      if (timer !== null) clearTimeout(timer);
    }
  }

  function getJson(path, options) {
    return requestJson(path, Object.assign({}, options, { method: 'GET' }));
  }

  function postJson(path, body, options) {
    return requestJson(path, Object.assign({}, options, { method: 'POST', body: body === undefined ? {} : body }));
  }

  // The text to show the user for a failed request.
  function errorMessage(err, fallbackKey) {
    const i18n = global.MossletI18n;
    if (err instanceof ApiFailure) {
      if (err.kind === 'timeout') return i18n.t('common.messages.timeout');
      if (err.kind === 'network') return i18n.t('common.messages.networkError');
      return i18n.apiErrorMessage(err.payload, fallbackKey);
    }
    return i18n.t(fallbackKey || 'common.messages.unknownError');
  }

  global.MossletApi = { ApiFailure, requestJson, getJson, postJson, errorMessage };
})(window);
