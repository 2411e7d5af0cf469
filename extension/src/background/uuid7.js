// Note ids: lower-case UUIDv7 (RFC 9562), made here so a capture keeps one id from the
// outbox to the service, however often it is sent. The 12 bits after the version carry a
// counter within one millisecond, so ids made in one worker sort in the order they were made.
let lastMs = -1;
let counter = 0;

export function uuidv7(now = Date.now()) {
  let ms = now;
  if (ms <= lastMs) {
    ms = lastMs;
    counter += 1;
    if (counter > 0xfff) { ms = lastMs + 1; counter = 0; }
  } else {
    counter = 0;
  }
  lastMs = ms;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  let t = ms;
  for (let i = 5; i >= 0; i -= 1) { bytes[i] = t % 256; t = Math.floor(t / 256); }
  bytes[6] = 0x70 | (counter >> 8);
  bytes[7] = counter & 0xff;
  bytes[8] = 0x80 | (bytes[8] & 0x3f);
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export const UUIDV7 = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
