// Page texts in English and Chinese, and window.MossletI18n, the translation object that
// the pages and the paste script use. A page's bundle that imports this module runs before
// /shared/paste-handler.js, which reads the object once when it loads.
//
// Locale: the query parameter lang ("zh" or "en"). Pages whose <html> carries
// data-locale="browser" (the write and edit pages) fall back to the browser's language when
// the parameter is absent; the preview page stays English unless asked for "zh".
// Placeholders in texts are written {name} and filled from the vars object of t().
import { LOG_TOOLS_TEXTS } from './log-tools-texts.js';

const MESSAGES = {
  en: {
    common: {
      appName: 'Mosslet.md',
      close: 'Close',
      retry: 'Retry',
      backToPreview: 'Back to the notes',
      messages: {
        unknownError: 'Something went wrong. Please try again.',
        networkError: 'Cannot reach the Mosslet.md service. Is it running?',
        timeout: 'The service did not answer in time.',
      },
    },
    paste: {
      htmlConverted: 'Pasted as Markdown',
      processingImage: 'Preparing image…',
      uploading: 'Uploading image…',
      imageUploaded: 'Image uploaded',
      uploadFailed: 'Image upload failed',
      uploadTimeout: 'Image upload timed out (15 s)',
      imageLoadFailed: 'The pasted image could not be read',
      imageConvertFailed: 'The image could not be converted to PNG',
      imageTooLarge: 'Image is too large even after scaling down ({size} MB, limit 5 MB)',
      base64Failed: 'The image could not be encoded',
    },
    render: {
      imageFailed: 'Image not available',
    },
    card: {
      untitled: 'Untitled',
      editTitle: 'Edit title',
      summaryLabel: 'Summary',
      openOriginal: 'Open original conversation',
      actions: {
        'edit-body': { text: 'Edit', title: 'Edit body' },
        'edit-title': { text: 'Title', title: 'Edit title' },
        'generate-ai-summary': { text: 'Generate Summary', title: 'Generate AI summary' },
        delete: { text: 'Delete', title: 'Delete entry' },
        history: { text: 'History', title: 'Show earlier versions' },
        restore: { text: 'Restore', title: 'Bring this note back' },
      },
    },
    history: {
      title: 'History',
      loading: 'Loading versions…',
      loadFailed: 'Could not load the history',
      empty: 'No versions of this note are stored.',
      count: '{count} versions, newest first',
      countOne: '1 version',
      choose: 'Choose a version to see it in full.',
      current: 'Current',
      kinds: { create: 'Created', update: 'Updated', delete: 'Deleted' },
      versionLoading: 'Loading this version…',
      versionFailed: 'Could not load this version',
      restore: 'Restore this version',
      restoring: 'Restoring…',
      restored: 'Version restored',
      restoreFailed: 'Could not restore this version',
      isCurrent: 'This is the current version',
      isDeletion: 'This version is the deletion. Choose an earlier one to restore.',
      noLiveVersion: 'There is no earlier version of this note to bring back.',
    },
    preview: {
      pageTitle: 'Mosslet.md · Preview',
      newNote: 'New note',
      switchLanguage: '中文',
      count: '{count} notes',
      countOne: '1 note',
      loading: 'Loading…',
      empty: 'No notes yet. Write one, or capture something from your browser.',
      emptyFiltered: 'No notes match these filters.',
      end: 'That is all.',
      loadFailed: 'Could not load notes',
      filtersFailed: 'Could not load the filter choices',
      outline: 'Outline',
      filters: {
        label: 'Filters',
        source: 'Source',
        allSources: 'All sources',
        local: 'Local ({count})',
        web: 'Web sources',
        allWeb: 'All web sources ({count})',
        type: 'Type',
        allTypes: 'All types',
        from: 'From',
        to: 'To',
        showDeleted: 'Show deleted',
        reset: 'Reset',
      },
      confirmDelete: 'Delete “{title}”?',
      deleted: 'Note deleted',
      alreadyDeleted: 'The note was already deleted',
      deleteFailed: 'Could not delete the note',
      titleSaved: 'Title saved',
      titleFailed: 'Could not save the title',
      generating: 'Generating…',
      summaryGenerated: 'Summary generated',
      summaryFailed: 'Could not generate a summary',
      summaryStillRunning: 'The summary is taking longer than expected. It will appear on the card once it is stored.',
      summaryNotArrived: 'No summary arrived. Try again later.',
      aiSettings: 'AI settings',
      popupBlocked: 'The browser blocked the edit window. Allow pop-ups for this page and try again.',
      undeleted: 'Note restored',
      undeleteFailed: 'Could not restore the note',
      search: {
        label: 'Search',
        placeholder: 'Search notes',
        clear: 'Clear search',
        noResults: 'No notes contain “{query}”.',
        noResultsFiltered: 'No notes contain “{query}” with these filters.',
      },
    },
    write: {
      pageTitle: 'Mosslet.md · Write',
      heading: 'New note',
      titlePlaceholder: 'Title (optional)',
      placeholder: 'Write in Markdown. Paste web pages, code or images…',
      preview: 'Preview',
      edit: 'Edit',
      cancel: 'Cancel',
      save: 'Save',
      saving: 'Saving…',
      saved: 'Saved',
      ignored: 'Nothing saved: the note is empty.',
      failed: 'Could not save the note',
      timeout: 'The service did not answer within {seconds} s. Your text is kept; check the notes before saving again.',
      confirmDiscard: 'Discard this note?',
      previewEmpty: 'Nothing to preview yet.',
      hint: 'Ctrl/⌘ + Enter saves',
    },
    edit: {
      pageTitle: 'Mosslet.md · Edit',
      heading: 'Edit note',
      loading: 'Loading note…',
      created: 'Created {time}',
      missingUuid: 'No note was given to edit.',
      loadFailed: 'Could not load the note',
      preview: 'Preview',
      edit: 'Edit',
      cancel: 'Cancel',
      save: 'Save',
      saving: 'Saving…',
      saved: 'Saved',
      failed: 'Could not save the note',
      confirmDiscard: 'Discard your changes?',
      hint: 'Ctrl/⌘ + Enter saves',
    },
    errors: {
      invalid_json: 'The request was not understood.',
      invalid_uuid: 'The note id is missing or invalid.',
      not_found: 'Note not found.',
      tombstone: 'This note has been deleted.',
      write_error: 'The note could not be written.',
      delete_failed: 'The note could not be deleted.',
      render_failed: 'The notes could not be shown.',
      image_data_required: 'No image data was sent.',
      invalid_base64_image: 'The image data is damaged.',
      image_too_large: 'The image is larger than 5 MB.',
      image_write_failed: 'The image could not be stored.',
      ai_request_failed: 'The summary service refused the request.',
      empty_summary: 'The summary service returned nothing.',
      pro_ai_not_configured: 'No AI key is configured on this server. Enter your own key under “AI settings” at the top of the preview.',
      file_too_large: 'The note log has reached its size limit; nothing more can be stored.',
      cleanup_failed: 'Unused images could not be cleaned up.',
      import_empty_content: 'There is nothing to import.',
      invalid_version: 'No version was given.',
      version_not_found: 'This version does not exist.',
      deleted_version: 'This version is the deletion and cannot be restored.',
    },
    libraries: {
      markdownMissing: 'Markdown display is off: the page library markdown-it could not be loaded ({path}). Note bodies are shown as plain text.',
      highlightMissing: 'Code colouring is off: the page library highlight.js could not be loaded ({path}).',
      fix: 'Run “npm ci” in the source folder of Mosslet.md, then build and start it again.',
    },
    aiSettings: {
      title: 'AI settings',
      intro: 'Your own key and provider for “Generate Summary”, kept in this browser for this address only. Without a key the server’s own key is used, with the server’s base URL and model.',
      apiKey: 'API key',
      apiKeyPlaceholder: 'sk-…',
      apiKeySaved: 'A key is saved (hidden). Type a new one to replace it.',
      removeKey: 'Remove the saved key',
      baseUrl: 'Base URL',
      model: 'Model',
      promptTemplate: 'Prompt template',
      templateHint: '{{title}} and {{content}} are filled in; when one is missing, the title or the body is added at the end.',
      resetTemplate: 'Reset to default',
      test: 'Test',
      testing: 'Asking the provider…',
      testAnswer: 'The provider answered:',
      testFailed: 'The test failed:',
      save: 'Save',
      cancel: 'Cancel',
      saved: 'AI settings saved',
      sampleTitle: 'Weekend plan',
      sampleContent: 'Alice and Bob agreed to go hiking on Saturday. They meet at the station at 8:00 and bring their own lunch. Bob checks the weather on Friday and calls it off if it rains.',
    },
  },
  zh: {
    common: {
      appName: 'Mosslet.md',
      close: '关闭',
      retry: '重试',
      backToPreview: '返回笔记列表',
      messages: {
        unknownError: '出错了，请重试。',
        networkError: '无法连接 Mosslet.md 服务，它在运行吗？',
        timeout: '服务没有及时响应。',
      },
    },
    paste: {
      htmlConverted: '已粘贴为 Markdown',
      processingImage: '正在处理图片…',
      uploading: '正在上传图片…',
      imageUploaded: '图片已上传',
      uploadFailed: '图片上传失败',
      uploadTimeout: '图片上传超时（15 秒）',
      imageLoadFailed: '无法读取粘贴的图片',
      imageConvertFailed: '图片无法转换为 PNG',
      imageTooLarge: '图片缩小后仍然过大（{size} MB，上限 5 MB）',
      base64Failed: '图片编码失败',
    },
    render: {
      imageFailed: '图片无法显示',
    },
    card: {
      untitled: '无标题',
      editTitle: '编辑标题',
      summaryLabel: '摘要',
      openOriginal: '打开原始对话',
      actions: {
        'edit-body': { text: '编辑', title: '编辑正文' },
        'edit-title': { text: '标题', title: '编辑标题' },
        'generate-ai-summary': { text: '生成摘要', title: '用 AI 生成摘要' },
        delete: { text: '删除', title: '删除笔记' },
        history: { text: '历史', title: '查看历史版本' },
        restore: { text: '恢复', title: '恢复这条笔记' },
      },
    },
    history: {
      title: '历史版本',
      loading: '正在加载历史版本…',
      loadFailed: '历史版本加载失败',
      empty: '这条笔记没有保存的版本。',
      count: '共 {count} 个版本，最新的在前',
      countOne: '共 1 个版本',
      choose: '选择一个版本查看完整内容。',
      current: '当前',
      kinds: { create: '创建', update: '更新', delete: '删除' },
      versionLoading: '正在加载这个版本…',
      versionFailed: '这个版本加载失败',
      restore: '恢复此版本',
      restoring: '恢复中…',
      restored: '已恢复此版本',
      restoreFailed: '版本恢复失败',
      isCurrent: '这是当前版本',
      isDeletion: '这个版本记录的是删除操作，请选择更早的版本来恢复。',
      noLiveVersion: '这条笔记没有可以恢复的早期版本。',
    },
    preview: {
      pageTitle: 'Mosslet.md · 预览',
      newNote: '新建笔记',
      switchLanguage: 'English',
      count: '{count} 条笔记',
      countOne: '1 条笔记',
      loading: '加载中…',
      empty: '还没有笔记。写一条，或者从浏览器里收集内容吧。',
      emptyFiltered: '没有符合筛选条件的笔记。',
      end: '已经到底了。',
      loadFailed: '笔记加载失败',
      filtersFailed: '筛选项加载失败',
      outline: '目录',
      filters: {
        label: '筛选',
        source: '来源',
        allSources: '全部来源',
        local: '本地（{count}）',
        web: '网页来源',
        allWeb: '全部网页来源（{count}）',
        type: '类型',
        allTypes: '全部类型',
        from: '开始日期',
        to: '结束日期',
        showDeleted: '显示已删除',
        reset: '重置',
      },
      confirmDelete: '删除“{title}”？',
      deleted: '笔记已删除',
      alreadyDeleted: '这条笔记已经删除过了',
      deleteFailed: '删除失败',
      titleSaved: '标题已保存',
      titleFailed: '标题保存失败',
      generating: '生成中…',
      summaryGenerated: '摘要已生成',
      summaryFailed: '摘要生成失败',
      summaryStillRunning: '摘要生成的时间比预期长，保存后会显示在这张卡片上。',
      summaryNotArrived: '没有收到摘要，请稍后重试。',
      aiSettings: 'AI 设置',
      popupBlocked: '浏览器拦截了编辑窗口，请允许此页面弹出窗口后重试。',
      undeleted: '笔记已恢复',
      undeleteFailed: '笔记恢复失败',
      search: {
        label: '搜索',
        placeholder: '搜索笔记',
        clear: '清除搜索',
        noResults: '没有包含“{query}”的笔记。',
        noResultsFiltered: '在当前筛选条件下，没有包含“{query}”的笔记。',
      },
    },
    write: {
      pageTitle: 'Mosslet.md · 记录',
      heading: '新建笔记',
      titlePlaceholder: '标题（可选）',
      placeholder: '用 Markdown 书写，可以粘贴网页、代码或图片…',
      preview: '预览',
      edit: '编辑',
      cancel: '取消',
      save: '保存',
      saving: '保存中…',
      saved: '已保存',
      ignored: '内容为空，没有保存。',
      failed: '保存失败',
      timeout: '服务在 {seconds} 秒内没有响应。内容已保留，请先查看笔记列表再决定是否重新保存。',
      confirmDiscard: '放弃这条笔记？',
      previewEmpty: '还没有可预览的内容。',
      hint: 'Ctrl/⌘ + Enter 保存',
    },
    edit: {
      pageTitle: 'Mosslet.md · 编辑',
      heading: '编辑笔记',
      loading: '正在加载笔记…',
      created: '创建于 {time}',
      missingUuid: '没有指定要编辑的笔记。',
      loadFailed: '笔记加载失败',
      preview: '预览',
      edit: '编辑',
      cancel: '取消',
      save: '保存',
      saving: '保存中…',
      saved: '已保存',
      failed: '保存失败',
      confirmDiscard: '放弃所做的修改？',
      hint: 'Ctrl/⌘ + Enter 保存',
    },
    errors: {
      invalid_json: '请求无法解析。',
      invalid_uuid: '笔记 ID 缺失或无效。',
      not_found: '找不到这条笔记。',
      tombstone: '这条笔记已被删除。',
      write_error: '笔记写入失败。',
      delete_failed: '笔记删除失败。',
      render_failed: '笔记无法显示。',
      image_data_required: '没有收到图片数据。',
      invalid_base64_image: '图片数据已损坏。',
      image_too_large: '图片超过 5 MB。',
      image_write_failed: '图片保存失败。',
      ai_request_failed: '摘要服务拒绝了请求。',
      empty_summary: '摘要服务没有返回内容。',
      pro_ai_not_configured: '此服务器没有配置 AI 密钥。请在预览页顶栏的“AI 设置”中填写你自己的密钥。',
      file_too_large: '笔记日志已达到大小上限，无法再保存新内容。',
      cleanup_failed: '未使用的图片清理失败。',
      import_empty_content: '没有可导入的内容。',
      invalid_version: '没有指定版本。',
      version_not_found: '这个版本不存在。',
      deleted_version: '这个版本记录的是删除操作，无法恢复。',
    },
    libraries: {
      markdownMissing: 'Markdown 显示已关闭：页面库 markdown-it 加载失败（{path}），笔记正文以纯文本显示。',
      highlightMissing: '代码着色已关闭：页面库 highlight.js 加载失败（{path}）。',
      fix: '请在 Mosslet.md 的源码目录中运行“npm ci”，然后重新构建并启动。',
    },
    aiSettings: {
      title: 'AI 设置',
      intro: '用于“生成摘要”的个人密钥和服务商设置，只保存在此浏览器中、仅对当前地址有效。不填密钥时使用服务器自己的密钥，以及服务器配置的接口地址和模型。',
      apiKey: 'API 密钥',
      apiKeyPlaceholder: 'sk-…',
      apiKeySaved: '已保存密钥（不显示）。输入新密钥即可替换。',
      removeKey: '删除已保存的密钥',
      baseUrl: '接口地址（Base URL）',
      model: '模型',
      promptTemplate: '提示词模板',
      templateHint: '{{title}} 和 {{content}} 会被替换为标题和正文；缺少其中一个时，标题或正文会附加在末尾。',
      resetTemplate: '恢复默认',
      test: '测试',
      testing: '正在请求服务商…',
      testAnswer: '服务商的回答：',
      testFailed: '测试失败：',
      save: '保存',
      cancel: '取消',
      saved: 'AI 设置已保存',
      sampleTitle: '周末计划',
      sampleContent: '小李和小王约好周六去爬山，早上 8 点在车站集合，各自带午饭。小王周五查看天气预报，如果下雨就取消。',
    },
  },
};

// The log tools keep their texts in a module of their own.
for (const [language, texts] of Object.entries(LOG_TOOLS_TEXTS)) {
  MESSAGES[language].logTools = texts.logTools;
  Object.assign(MESSAGES[language].errors, texts.errors);
}

function detectLocale() {
  let requested = '';
  try {
    requested = new URLSearchParams(window.location.search).get('lang') || '';
  } catch (err) {
    requested = '';
  }
  if (requested === 'zh') return 'zh';
  if (requested === 'en') return 'en';
  const root = window.document && window.document.documentElement;
  if (root && root.getAttribute('data-locale') === 'browser') {
    const language = String((window.navigator && window.navigator.language) || '').toLowerCase();
    if (language.startsWith('zh')) return 'zh';
  }
  return 'en';
}

const locale = detectLocale();

function lookup(table, key) {
  let node = table;
  for (const part of String(key).split('.')) {
    if (node === null || typeof node !== 'object' || !Object.prototype.hasOwnProperty.call(node, part)) {
      return undefined;
    }
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

export function has(key) {
  return lookup(MESSAGES[locale], key) !== undefined || lookup(MESSAGES.en, key) !== undefined;
}

export function t(key, vars) {
  let text = lookup(MESSAGES[locale], key);
  if (text === undefined) text = lookup(MESSAGES.en, key);
  if (text === undefined) return String(key);
  if (!vars || typeof vars !== 'object') return text;
  return text.replace(/\{(\w+)\}/g, (whole, name) =>
    (Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole));
}

// The text to show for an error answer of the API. The service writes its messages in
// English: English pages show the envelope's message, else the text of its error code.
// Other pages show the translated text of a known code, with the envelope's message as a
// second line (the detail) when there is one; an unknown code shows the message alone.
// Without either, the fallback key's text.
export function apiErrorMessage(payload, fallbackKey, vars) {
  if (payload && typeof payload === 'object') {
    const message = typeof payload.message === 'string' ? payload.message.trim() : '';
    const code = typeof payload.error === 'string' ? `errors.${payload.error}` : '';
    const known = code !== '' && has(code);
    if (known && locale !== 'en') {
      const text = t(code, vars);
      return message && message !== text ? `${text}\n${message}` : text;
    }
    if (message) return message;
    if (known) return t(code, vars);
  }
  return t(fallbackKey || 'common.messages.unknownError', vars);
}

export function getLocale() {
  return locale;
}

// Fills elements marked with data-i18n (text), data-i18n-placeholder, data-i18n-title and
// data-i18n-aria-label under root.
export function apply(root) {
  const scope = root || window.document;
  scope.querySelectorAll('[data-i18n]').forEach((el) => {
    el.textContent = t(el.getAttribute('data-i18n'));
  });
  for (const [attr, target] of [['data-i18n-placeholder', 'placeholder'], ['data-i18n-title', 'title'],
    ['data-i18n-aria-label', 'aria-label']]) {
    scope.querySelectorAll(`[${attr}]`).forEach((el) => {
      el.setAttribute(target, t(el.getAttribute(attr)));
    });
  }
}

if (window.document && window.document.documentElement) {
  window.document.documentElement.lang = locale === 'zh' ? 'zh-CN' : 'en';
}

export const i18n = { t, apiErrorMessage, getLocale, has, apply };
// The translation object the pages define for the paste script (/shared/paste-handler.js),
// which reads it once when it loads.
window.MossletI18n = i18n;
