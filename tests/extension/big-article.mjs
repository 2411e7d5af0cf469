// A long article page of about `bytes` bytes of HTML, for timing captures: a site header,
// navigation and sidebar around an article of numbered sections, each with paragraphs, a
// code block, a small table and a picture, as blogs and documentation pages have them.
export function bigArticle(bytes, { picture = 'images/chart-400.png' } = {}) {
  const head = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>A long read (${Math.round(bytes / 1024)} KB)</title>
<meta name="description" content="A long article for timing captures."></head><body>
<header><nav><a href="/">Home</a> <a href="/archive/">Archive</a> <a href="/about/">About us</a></nav></header>
<div class="layout"><main><article><h1>A long read</h1><p class="byline">By the benchmark</p>`;
  const tail = `</article></main><aside class="sidebar"><h3>Related posts</h3><ul><li><a href="/a">One</a></li><li><a href="/b">Two</a></li></ul></aside></div>
<footer><p>© 2025 Benchmark pages. All rights reserved.</p></footer></body></html>`;
  const sections = [];
  let size = head.length + tail.length;
  for (let n = 1; size < bytes; n += 1) {
    const section = `<h2>Section ${n}</h2>
<p>Paragraph ${n}.1 of the long read goes on about append-only logs, replay after a crash and why a torn last line is not damage. It has <a href="/notes/${n}">a link</a>, some <em>emphasis</em> and <code>inline code</code>.</p>
<p>Paragraph ${n}.2 adds more words so that the section reads like prose: the writer appends, the reader replays, and the index answers queries from memory while the file stays the truth.</p>
<pre><code class="language-js">function replay${n}(lines) {
  return lines.filter(Boolean).map((line) =&gt; JSON.parse(line));
}</code></pre>
<table><thead><tr><th>Key</th><th>Value</th></tr></thead><tbody><tr><td>section</td><td>${n}</td></tr><tr><td>lines</td><td>${n * 3}</td></tr></tbody></table>
${n % 10 === 1 ? `<p><img src="${picture}?n=${n}" alt=""></p>` : ''}
<ul><li>Point one of section ${n}</li><li>Point two, with <strong>weight</strong></li></ul>`;
    sections.push(section);
    size += section.length;
  }
  return head + sections.join('\n') + tail;
}
