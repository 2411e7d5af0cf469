// Realistic notes for the preview tests and the screenshot.
import { randomUUID } from 'node:crypto';

const DAY = 86400;
const BASE = 1741600000;  // 2025-03-10 (UTC)

export const IDS = {
  markdown: randomUUID(),
  code: randomUUID(),
  chat: randomUUID(),
  hostile: randomUUID(),
  chinese: randomUUID(),
  imported: randomUUID(),
  deleted: randomUUID(),
};

export const HOSTILE_BODY = [
  'Pasted from a forum post:',
  '',
  '<script>window.__pwned = "script"</script>',
  '<img src="x" onerror="window.__pwned = \'img\'">',
  '<iframe src="javascript:window.__pwned = \'frame\'"></iframe>',
  '',
  '[click me](javascript:window.__pwned=\'link\')',
].join('\n');

export function realisticNotes() {
  return [
    {
      id: IDS.markdown,
      created_at: BASE,
      title: 'Reading list for the weekend',
      source: ['github.com'],
      content: [
        '## Reading list',
        '',
        'Three things to finish **before Monday**:',
        '',
        '1. The [LSM-tree paper](https://example.org/lsm.pdf)',
        '2. Chapter 4 of *Designing Data-Intensive Applications*',
        '3. Notes on `fsync` semantics',
        '',
        '| Topic | Status |',
        '|---|---|',
        '| Compaction | reading |',
        '| WAL | done |',
        '',
        '> Write less, read more.',
      ].join('\n'),
    },
    {
      id: IDS.code,
      created_at: BASE + DAY,
      title: 'Retry with exponential backoff',
      source: ['github.com'],
      ai_summary: 'A small Python helper that retries a call with exponential backoff and jitter.',
      content: [
        'Backoff helper we ended up using:',
        '',
        '```python',
        'import random, time',
        '',
        'def retry(call, attempts=5, base=0.2):',
        '    for n in range(attempts):',
        '        try:',
        '            return call()',
        '        except IOError:',
        '            time.sleep(base * 2 ** n + random.random() / 10)',
        '    raise RuntimeError("gave up")',
        '```',
      ].join('\n'),
    },
    {
      id: IDS.chat,
      created_at: BASE + 2 * DAY,
      title: 'Why is my CMake build slow?',
      source: ['chat.example.com'],
      origin_url: 'https://chat.example.com/c/42',
      content: 'Turn on `ccache`, use **Ninja**, and split the big translation units.\n\n- `-DCMAKE_CXX_COMPILER_LAUNCHER=ccache`\n- `cmake -G Ninja`',
    },
    {
      id: IDS.hostile,
      created_at: BASE + 3 * DAY,
      title: 'Suspicious snippet',
      content: HOSTILE_BODY,
    },
    {
      id: IDS.chinese,
      created_at: BASE + 4 * DAY,
      content: '# 周会记录\n\n- 确认了**发布时间**：下周三\n- 需要补充测试用例\n\n```cpp\nint main() { return 0; }\n```',
    },
    {
      id: IDS.imported,
      created_at: BASE + 5 * DAY,
      title: 'Imported meeting notes',
      content_type: 'Import',
      content: 'Agenda: budget, hiring, roadmap.',
    },
    { id: IDS.deleted, created_at: BASE - DAY, title: 'Old draft', content: 'An old draft.' },
    {
      id: IDS.deleted,
      type: 'delete',
      deleted: true,
      created_at: BASE - DAY,
      updated_at: BASE - DAY + 60,
    },
  ];
}

// n short notes, one minute apart, the newest last.
export function fillerNotes(n) {
  return Array.from({ length: n }, (_, i) => ({
    created_at: BASE + i * 60,
    title: `Filler note ${String(i + 1).padStart(2, '0')}`,
    content: `Body of filler note ${i + 1}.`,
  }));
}
