// A small client of Firefox's remote debugging protocol (the one its own developer tools
// speak, started with --start-debugger-server PORT): enough to run a script in an
// add-on's background page, which WebDriver BiDi does not reach. Packets are
// "<byte length>:<JSON>" both ways; every request names the actor it goes to, and that
// actor answers in order.
import net from 'node:net';

export async function connectRdp(port, { timeoutMs = 15000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let socket;
  for (;;) {
    try {
      socket = await new Promise((resolve, reject) => {
        const s = net.connect(port, '127.0.0.1', () => resolve(s));
        s.once('error', reject);
      });
      break;
    } catch (err) {
      if (Date.now() > deadline) throw err;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
  let buffer = Buffer.alloc(0);
  const waiting = new Map();  // actor → [resolve]
  const listeners = [];
  const deliver = (packet) => {
    for (const listener of [...listeners]) listener(packet);
    const queue = waiting.get(packet.from);
    if (queue && queue.length && !packet.type) queue.shift()(packet);
    else if (queue && queue.length && packet.error) queue.shift()(packet);
  };
  socket.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (;;) {
      const colon = buffer.indexOf(':');
      if (colon < 0) return;
      const length = Number(buffer.subarray(0, colon).toString());
      if (buffer.length < colon + 1 + length) return;
      const packet = JSON.parse(buffer.subarray(colon + 1, colon + 1 + length).toString());
      buffer = buffer.subarray(colon + 1 + length);
      deliver(packet);
    }
  });
  const request = (to, type, fields = {}) => new Promise((resolve, reject) => {
    if (!waiting.has(to)) waiting.set(to, []);
    waiting.get(to).push((packet) => (packet.error ? reject(new Error(`${packet.error}: ${packet.message}`)) : resolve(packet)));
    const text = JSON.stringify({ to, type, ...fields });
    socket.write(`${Buffer.byteLength(text)}:${text}`);
  });
  // The greeting of the root actor comes first.
  await new Promise((resolve) => {
    const listener = (packet) => {
      if (packet.from === 'root') { listeners.splice(listeners.indexOf(listener), 1); resolve(); }
    };
    listeners.push(listener);
  });
  return {
    request,
    on: (fn) => listeners.push(fn),
    off: (fn) => listeners.splice(listeners.indexOf(fn), 1),
    close: () => socket.destroy(),
  };
}

// Runs `text` (awaited when it gives a promise) in the background page of the add-on with
// this id; resolves with its value when that is a string or a number.
export async function evaluateInAddon(client, addonId, text) {
  const { addons } = await client.request('root', 'listAddons');
  const addon = addons.find((a) => a.id === addonId);
  if (!addon) throw new Error(`add-on ${addonId} is not installed`);
  const watcher = await client.request(addon.actor, 'getWatcher', { isServerTargetSwitchingEnabled: true });
  const watcherActor = watcher.actor || (watcher.watcher && watcher.watcher.actor);
  const targets = [];
  const collect = (packet) => {
    if (packet.type === 'target-available-form' && packet.from === watcherActor) targets.push(packet.target);
  };
  client.on(collect);
  await client.request(watcherActor, 'watchTargets', { targetType: 'frame' });
  client.off(collect);
  const background = targets.find((target) => /_generated_background_page\.html|background/.test(target.url || '')) || targets[0];
  if (!background) throw new Error(`the add-on ${addonId} shows no background page`);
  const started = await client.request(background.consoleActor, 'evaluateJSAsync', { text, mapped: { await: true } });
  return new Promise((resolve, reject) => {
    const listener = (packet) => {
      if (packet.type !== 'evaluationResult' || packet.resultID !== started.resultID) return;
      client.off(listener);
      if (packet.exceptionMessage) reject(new Error(packet.exceptionMessage));
      else resolve(packet.result);
    };
    client.on(listener);
  });
}
