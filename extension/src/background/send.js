// One capture to the service: POST /mosslet/clip, and what its answer means for the outbox.
//   { outcome: "sent", answer }                    stored (a duplicate counts: the id is known)
//   { outcome: "retry", code, message, status }     not reachable, 5xx, 401 (pairing
//                                                   needed), 413 file_too_large (log full)
//   { outcome: "failed", code, message, status }   refused for good (any other 4xx)
import { authHeaders } from './ext.js';

const TIMEOUT_MS = 30000;

export async function postCapture(settings, body) {
  let res;
  try {
    res = await fetch(`${settings.serviceUrl}/mosslet/clip`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...authHeaders(settings) },
      body: JSON.stringify(body),
      credentials: 'omit',
      signal: AbortSignal.timeout(TIMEOUT_MS),
    });
  } catch (err) {
    return { outcome: 'retry', code: 'service_unreachable', message: String((err && err.message) || err), status: 0 };
  }
  let answer = null;
  try {
    answer = await res.json();
  } catch {
    answer = null;
  }
  const code = (answer && answer.error) || `http_${res.status}`;
  const message = (answer && answer.message) || '';
  if (res.status === 200 && answer && answer.ok === true) return { outcome: 'sent', answer };
  if (res.status >= 500 || res.status === 401 || res.status === 429 || res.status === 408) {
    return { outcome: 'retry', code, message, status: res.status };
  }
  // A full log waits for a clean-up; a capture or picture too large for the service stays so.
  if (res.status === 413 && code === 'file_too_large') return { outcome: 'retry', code, message, status: res.status };
  return { outcome: 'failed', code, message: message || `HTTP ${res.status}`, status: res.status };
}
