// The page's search marks fold text as the service's search does: the shared fold table
// (tests/data/fold-pairs.json, also read by src/store/text_query_test.cc), and the terms
// and marks made from it. Runs in node alone: the module touches no page until asked to.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fold, terms } from '../../static/js/search-highlight.js';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { pairs } = JSON.parse(readFileSync(join(ROOT, 'tests', 'data', 'fold-pairs.json'), 'utf8'));

test('every pair of the shared table folds alike, and folding again changes nothing', () => {
  assert.ok(pairs.length > 0);
  for (const [input, folded] of pairs) {
    assert.equal(fold(input), folded, input);
    assert.equal(fold(folded), folded, folded);
    // Offsets found in the folded text must hold in the original.
    assert.equal(fold(input).length, input.length, input);
  }
});

test('a query becomes the distinct folded terms the service searches for', () => {
  const CASES = [
    ['', []],
    ['  \t\u3000 ', []],
    ['ΣΟΦΊΑ  σοφία', ['σοφία']],
    ['Alpha\u3000BETA\talpha', ['alpha', 'beta']],
    ['读书　笔记', ['读书', '笔记']],
    ['ＡＢＣ abc', ['ＡＢＣ', 'abc']],
  ];
  for (const [query, expected] of CASES) assert.deepEqual(terms(query), expected, JSON.stringify(query));
});
