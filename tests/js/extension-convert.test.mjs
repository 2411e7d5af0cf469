// The browser extension's HTML → Markdown conversion (extension/src/convert/), on linkedom's
// DOM: a table of small pieces of pages and the Markdown each must give, article
// extraction on the fixture pages, and conversations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DOMParser } from 'linkedom';
import { convert, selectionMarkdown, articleMarkdown, conversationMarkdown } from '../../extension/src/convert/capture.js';
import { largestSrcsetCandidate, pictureSource } from '../../extension/src/convert/prepare.js';
import { pictureUrls } from '../../extension/src/convert/markdown.js';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'extension', 'fixtures');
const parseHtml = (html) => new DOMParser().parseFromString(html, 'text/html');
const BASE = 'http://pages.test/docs/guide/page.html';

// [name, html, pieces the Markdown must contain, pieces it must not]
const PIECES = [
  ['code keeps its language and line breaks',
    '<pre><code class="language-python">def f(x):\n    return x * 2\n\nprint(f(2))</code></pre>',
    ['```python\ndef f(x):\n    return x * 2\n\nprint(f(2))\n```'], []],
  ['code language from a wrapper and lines from <br>',
    '<div class="highlight-source-rust"><pre>fn main() {<br>    println!("hi");<br>}</pre></div>',
    ['```rust\nfn main() {\n    println!("hi");\n}\n```'], []],
  ['code with backticks gets a longer fence',
    '<pre><code class="lang-md">a ``` b</code></pre>', ['````md\na ``` b\n````'], []],
  ['line-number gutters are not code',
    '<pre><code class="language-js"><span class="line-numbers">1\n2</span>let a = 1;\nlet b = 2;</code></pre>',
    ['```js\nlet a = 1;\nlet b = 2;\n```'], ['1\n2let']],
  ['nested lists keep their levels',
    '<ul><li>one<ul><li>one.a</li><li>one.b<ol><li>deep</li></ol></li></ul></li><li>two</li></ul>',
    ['- one\n  - one.a\n  - one.b\n    1. deep\n- two'], []],
  ['ordered lists keep their start',
    '<ol start="4"><li>four</li><li>five</li></ol>', ['4. four\n5. five'], []],
  ['a table with a header row',
    '<table><thead><tr><th>Name</th><th>Size</th></tr></thead><tbody><tr><td>a|b</td><td><b>2</b></td></tr></tbody></table>',
    ['| Name | Size |\n| --- | --- |\n| a\\|b | **2** |'], []],
  ['a table without <th>, with a colspan and a short row',
    '<table><tr><td>k</td><td>v</td><td>w</td></tr><tr><td colspan="2">wide</td><td>x</td></tr><tr><td>short</td></tr></table>',
    ['| k | v | w |\n| --- | --- | --- |\n| wide |   | x |', '| short |   |   |'], []],
  ['strikethrough and task lists',
    '<ul><li><input type="checkbox" checked> done <del>old</del></li><li><input type="checkbox"> open</li></ul>',
    ['- [x] done ~~old~~', '- [ ] open'], []],
  ['KaTeX inline and display formulas give their TeX',
    '<p>Let <span class="katex"><span class="katex-mathml"><math><semantics><mi>x</mi><annotation encoding="application/x-tex">x^2</annotation></semantics></math></span><span class="katex-html">x2</span></span> be.</p>'
      + '<span class="katex-display"><span class="katex"><span class="katex-mathml"><math display="block"><semantics><mi>y</mi><annotation encoding="application/x-tex">\\int_0^1 f</annotation></semantics></math></span><span class="katex-html">∫</span></span></span>',
    ['Let $x^2$ be.', '$$\n\\int_0^1 f\n$$'], ['x2', '∫']],
  ['MathJax 2 scripts, its renderings dropped',
    '<p>Sum <span class="MathJax_Preview">a+b</span><span class="MathJax">rendered</span><script type="math/tex">a+b</script> and</p><script type="math/tex; mode=display">\\frac{1}{2}</script>',
    ['Sum $a+b$ and', '$$\n\\frac{1}{2}\n$$'], ['rendered']],
  ['MathJax 3, data-tex / data-latex and <math> with an annotation',
    '<p><mjx-container display="true"><mjx-math>r</mjx-math><mjx-assistive-mml><math><semantics><mi>e</mi><annotation encoding="application/x-tex">e^{i\\pi}</annotation></semantics></math></mjx-assistive-mml></mjx-container></p>'
      + '<p>A <span data-tex="\\alpha">α</span>, B <img data-latex="\\beta" src="b.png">, C <math><semantics><mi>c</mi><annotation encoding="TeX">\\gamma</annotation></semantics></math>.</p>',
    ['$$\ne^{i\\pi}\n$$', 'A $\\alpha$, B $\\beta$, C $\\gamma$.'], ['b.png']],
  ['lazy pictures: data-src, data-original, the largest srcset, <picture> sources',
    '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" data-src="lazy.png">'
      + '<img src="ph.gif" data-original="/img/orig.jpg">'
      + '<img src="s.jpg" srcset="s.jpg 300w, l.jpg 1200w, m.jpg 800w">'
      + '<picture><source srcset="p-1x.webp 1x, p-2x.webp 2x"><img src="p.jpg" alt="a picture"></picture>',
    ['![](http://pages.test/docs/guide/lazy.png)', '![](http://pages.test/img/orig.jpg)', '![](http://pages.test/docs/guide/l.jpg)', '![](http://pages.test/docs/guide/p-2x.webp)'],
    ['ph.gif', 's.jpg', 'a picture', 'R0lGOD']],
  ['relative links and pictures become absolute; scripts go',
    '<p><a href="../intro.html#start">intro</a>, <a href="/">home</a>, <a href="javascript:void(0)">nothing</a> and <img src="./fig 1.png"></p><script>alert(1)</script>',
    ['[intro](http://pages.test/docs/intro.html#start)', '[home](http://pages.test/)', 'nothing', '![](http://pages.test/docs/guide/fig%201.png)'],
    ['javascript:', 'alert']],
];

test('selections of every kind convert to the Markdown they must', async (t) => {
  for (const [name, html, wanted, unwanted] of PIECES) {
    await t.test(name, () => {
      const markdown = selectionMarkdown(parseHtml, html, BASE);
      for (const piece of wanted) assert.ok(markdown.includes(piece), `missing ${JSON.stringify(piece)} in:\n${markdown}`);
      for (const piece of unwanted) assert.ok(!markdown.includes(piece), `unexpected ${JSON.stringify(piece)} in:\n${markdown}`);
    });
  }
});

test('srcset candidates: the widest, the densest, and data: addresses with commas kept whole', () => {
  assert.equal(largestSrcsetCandidate('a.jpg 480w, b.jpg 1200w, c.jpg 800w'), 'b.jpg');
  assert.equal(largestSrcsetCandidate('a.jpg, b.jpg 2x, c.jpg 1.5x'), 'b.jpg');
  assert.equal(largestSrcsetCandidate('data:image/png;base64,AAAA 1x, big.png 3x'), 'big.png');
  assert.equal(largestSrcsetCandidate('https://x.test/a,b.jpg 100w'), 'https://x.test/a,b.jpg');
  assert.equal(largestSrcsetCandidate(''), null);
  const doc = parseHtml('<img src="real.png">');
  assert.equal(pictureSource(doc.querySelector('img')), 'real.png');
});

// [fixture, base address, title, pieces the article must keep, site furniture it must leave]
const ARTICLES = [
  ['blog.html', 'http://127.0.0.2:9/posts/2025/wal.html', 'Tuning a write-ahead log',
    ['Every note the service keeps', '![](http://127.0.0.2:9/posts/2025/images/flame.png)', '| Group commit | 1.9 | 5.2 |',
      '```cpp\nvoid Log::append(std::string line) {', '  - never damage inside the file.', '> Durability first, speed second.',
      '[earlier post on the log format](http://127.0.0.2:9/posts/2024/log-format.html)', '![](http://127.0.0.2:9/posts/2025/images/chart-1600.png)'],
    ['Subscribe to the newsletter', 'Share on social', 'Great write-up', 'Related posts', 'Advertisement', 'All rights reserved']],
  ['docs.html', 'http://127.0.0.2:9/docs/quadratic.html', 'Quadratic forms — Linear algebra notes',
    ['$\\mathbb{R}^n$', '$$\nq(x) = x^\\top A x = \\sum_{i,j} a_{ij} x_i x_j\n$$', '$A$ is symmetric', '```python\ndef is_positive_definite(a):\n    return all(',
      '| positive definite | all positive |'],
    ['Search the docs', 'Singular value decomposition', 'Edit this page', 'Built with a documentation generator']],
  ['news.html', 'http://127.0.0.2:9/news/night-library', 'City opens its first night library',
    ['stays open until 2 a.m.', '![](http://127.0.0.2:9/img/library-1200.jpg)', 'The trial runs for six months', '1. Enter with a library card'],
    ['cookies', 'Mortgage rates', 'Sign up for our morning briefing', 'Bus lanes', 'Ten best picnic']],
  ['wiki.html', 'http://127.0.0.2:9/wiki/Harmonic_series', 'Harmonic series',
    ['$$\n\\sum_{n=1}^\\infty \\frac{1}{n} = 1 + \\frac{1}{2} + \\frac{1}{3} + \\cdots\n$$', 'The first $n$ terms sum to approximately $\\ln n + \\gamma$',
      '- ~~Converges slowly~~ Diverges slowly', '- [x] Proof by grouping', '- [ ] Proof by integral test'],
    ['Jump to content', 'Random article', 'Donate', 'last edited', 'rendered', 'sum 1/n']],
];

test('articles keep their text, code, tables, formulas and pictures and leave the site around them', async (t) => {
  for (const [file, base, title, wanted, unwanted] of ARTICLES) {
    await t.test(file, () => {
      const article = articleMarkdown(parseHtml, readFileSync(join(FIXTURES, file), 'utf8'), base);
      const { markdown } = article;
      assert.ok(article.title.startsWith(title), article.title);
      for (const piece of wanted) assert.ok(markdown.includes(piece), `missing ${JSON.stringify(piece)} in:\n${markdown}`);
      for (const piece of unwanted) assert.ok(!markdown.includes(piece), `unexpected ${JSON.stringify(piece)} in:\n${markdown}`);
      for (const url of pictureUrls(markdown)) assert.match(url, /^https?:\/\//);
    });
  }
});

test('a conversation keeps every turn with its speaker, in order', () => {
  const html = readFileSync(join(FIXTURES, 'chat.html'), 'utf8');
  const doc = parseHtml(html);
  const turns = [...doc.querySelectorAll('[data-message-author-role]')].map((el) => ({
    role: el.getAttribute('data-message-author-role'),
    html: (el.querySelector('.markdown') || el).innerHTML,
  }));
  const markdown = conversationMarkdown(parseHtml, turns, 'http://127.0.0.2:9/c/abc');
  const speakers = [...markdown.matchAll(/^\*\*(User|Assistant)\*\*$/gm)].map((m) => m[1]);
  assert.deepEqual(speakers, ['User', 'Assistant', 'User', 'Assistant']);
  assert.ok(markdown.indexOf('How do I reverse a list') < markdown.indexOf('```python\nitems.reverse()'));
  assert.ok(markdown.includes('```python\nitems.reverse()\nprint(items)\n```'));
  assert.ok(markdown.includes('| Method | In place |'));
  assert.ok(markdown.includes('$O(n)$'));
  assert.ok(markdown.includes('And a tuple?'));
});

test('an unknown conversion is refused', () => {
  assert.throws(() => convert(parseHtml, { kind: 'video' }), /unknown conversion/);
});
