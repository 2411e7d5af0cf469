// The log tools' texts: every English text has a Chinese one with the same placeholders (a
// missing one would quietly show English, a misspelt placeholder its raw {name}), and sizes
// read as megabytes with one decimal. Runs in node alone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LOG_TOOLS_TEXTS, megabytes } from '../../static/js/log-tools-texts.js';

// dotted key -> text, for every text under node.
function flatten(node, prefix = '') {
  const out = new Map();
  for (const [key, value] of Object.entries(node)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') out.set(path, value);
    else for (const [inner, text] of flatten(value, path)) out.set(inner, text);
  }
  return out;
}

function placeholders(text) {
  return [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();
}

test('English and Chinese have the same keys, each with the same placeholders', () => {
  const en = flatten(LOG_TOOLS_TEXTS.en);
  const zh = flatten(LOG_TOOLS_TEXTS.zh);
  assert.deepEqual([...zh.keys()].sort(), [...en.keys()].sort());
  for (const [key, text] of en) {
    assert.notEqual(zh.get(key), text, `${key} is translated`);
    assert.deepEqual(placeholders(zh.get(key)), placeholders(text), key);
  }
});

test('sizes are megabytes of 1,048,576 bytes with one decimal', () => {
  const cases = [
    [0, '0.0'],
    [52428800, '50.0'],
    [73400320, '70.0'],
    [1572864, '1.5'],
    [-5, '0.0'],
    ['not a number', '0.0'],
    [undefined, '0.0'],
  ];
  for (const [bytes, text] of cases) assert.equal(megabytes(bytes), text, String(bytes));
});
