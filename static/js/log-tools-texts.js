// Texts of the preview's log tools (log-tools.js with its banner, compact-dialog.js,
// restore-dialog.js) in English and Chinese, and the texts of the error codes their routes
// answer. i18n.js merges them into its tables: logTools under the root, errors into its
// errors. Sizes are megabytes of 1,048,576 bytes with one decimal, as the capture size
// guard writes them.
export const LOG_TOOLS_TEXTS = {
  en: {
    logTools: {
      more: 'More',
      menuLabel: 'Note log tools',
      exportAll: 'Export all notes (.zip)',
      exportStarted: 'The export is downloading.',
      compact: 'Compact note log…',
      restore: 'Restore from export…',
      close: 'Close',
      cancel: 'Cancel',
      compactDialog: {
        title: 'Compact note log',
        reading: 'Reading the note log…',
        readFailed: 'Could not read the note log’s size',
        size: 'The note log is {size} MB.',
        keeps: 'Compacting writes a new log that keeps:',
        keepNotes: 'the latest version of each of the {notes} notes;',
        keepNotesOne: 'the latest version of the 1 note;',
        keepTombstones: '{tombstones} deletions of the last {days} days, so they can still be undone.',
        keepTombstonesOne: '1 deletion of the last {days} days, so it can still be undone.',
        drops: 'Earlier versions of notes (their history) and older deletions are left out of the new log.',
        archive: 'The whole old log is kept in data/archive/.',
        pictures: 'Pictures are not touched.',
        confirm: 'Compact now',
        working: 'Compacting the note log…',
        done: 'Compacted: {before} MB → {after} MB.',
        archived: 'The old log is kept as data/{archive}.',
        doneToast: 'Note log compacted: {before} MB → {after} MB',
        failed: 'Could not compact the note log',
      },
      restoreDialog: {
        title: 'Restore from export',
        intro: 'Choose a .zip made by “Export all notes”. Its notes that are not here are added with their times; notes already here are skipped, and pictures already here are kept.',
        file: 'Export file (.zip)',
        confirm: 'Restore',
        working: 'Sending {name} ({size} MB) and restoring…',
        done: 'Restored: {created} notes created, {skipped} already here and skipped.',
        pictures: 'Pictures: {copied} copied, {kept} already there.',
        doneToast: 'Restored {created} notes from the export',
        failed: 'Could not restore from this file',
        tooLarge: 'The file is larger than the service accepts.',
      },
      banner: {
        text: 'The note log is {size} MB. Captures are refused from 70 MB on; compacting it leaves out earlier versions and old deletions.',
        action: 'Compact now',
      },
    },
    errors: {
      compact_failed: 'The note log could not be compacted; nothing was changed.',
      invalid_export: 'This file is not a readable Mosslet.md export.',
      export_too_large: 'The file is larger than the service accepts.',
      export_failed: 'The notes could not be exported.',
    },
  },
  zh: {
    logTools: {
      more: '更多',
      menuLabel: '笔记日志工具',
      exportAll: '导出全部笔记（.zip）',
      exportStarted: '导出文件正在下载。',
      compact: '压缩笔记日志…',
      restore: '从导出文件恢复…',
      close: '关闭',
      cancel: '取消',
      compactDialog: {
        title: '压缩笔记日志',
        reading: '正在读取笔记日志…',
        readFailed: '无法读取笔记日志的大小',
        size: '笔记日志大小为 {size} MB。',
        keeps: '压缩会写出一份新的日志，保留：',
        keepNotes: '{notes} 条笔记各自的最新版本；',
        keepNotesOne: '这 1 条笔记的最新版本；',
        keepTombstones: '最近 {days} 天内的 {tombstones} 条删除记录，仍可撤销。',
        keepTombstonesOne: '最近 {days} 天内的 1 条删除记录，仍可撤销。',
        drops: '笔记的旧版本（历史记录）和更早的删除记录不会写入新日志。',
        archive: '完整的旧日志保存在 data/archive/ 中。',
        pictures: '图片保持不变。',
        confirm: '立即压缩',
        working: '正在压缩笔记日志…',
        done: '压缩完成：{before} MB → {after} MB。',
        archived: '旧日志保存为 data/{archive}。',
        doneToast: '笔记日志已压缩：{before} MB → {after} MB',
        failed: '笔记日志压缩失败',
      },
      restoreDialog: {
        title: '从导出文件恢复',
        intro: '请选择由“导出全部笔记”生成的 .zip 文件。这里没有的笔记会按原来的时间添加；已有的笔记会跳过，已有的图片会保留。',
        file: '导出文件（.zip）',
        confirm: '恢复',
        working: '正在发送 {name}（{size} MB）并恢复…',
        done: '恢复完成：新建 {created} 条笔记，跳过 {skipped} 条已有的笔记。',
        pictures: '图片：复制 {copied} 张，{kept} 张已存在。',
        doneToast: '已从导出文件恢复 {created} 条笔记',
        failed: '无法从这个文件恢复',
        tooLarge: '文件超过了服务允许的大小。',
      },
      banner: {
        text: '笔记日志已有 {size} MB。达到 70 MB 后将无法再保存新的笔记；压缩会去掉旧版本和较早的删除记录。',
        action: '立即压缩',
      },
    },
    errors: {
      compact_failed: '笔记日志压缩失败，没有做任何改动。',
      invalid_export: '这个文件不是可读取的 Mosslet.md 导出文件。',
      export_too_large: '文件超过了服务允许的大小。',
      export_failed: '笔记导出失败。',
    },
  },
};

// Megabytes (1,048,576 bytes) with one decimal, as text.
export function megabytes(bytes) {
  const value = Number(bytes);
  return (Number.isFinite(value) && value > 0 ? value / 1048576 : 0).toFixed(1);
}
