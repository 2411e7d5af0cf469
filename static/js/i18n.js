// Page texts in English and Chinese, and window.MossletI18n, the translation object that
// the pages and the paste script use. Load it before /shared/paste-handler.js, which reads
// the object once when it loads.
//
// Locale: the query parameter lang ("zh" or "en"). Pages whose <html> carries
// data-locale="browser" (the write and edit pages) fall back to the browser's language when
// the parameter is absent; the preview page stays English unless asked for "zh".
// Placeholders in texts are written {name} and filled from the vars object of t().
(function (global) {
  'use strict';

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
        pro_ai_not_configured: 'No AI key is configured on this server.',
        invalid_version: 'No version was given.',
        version_not_found: 'This version does not exist.',
        deleted_version: 'This version is the deletion and cannot be restored.',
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
        pro_ai_not_configured: '此服务器没有配置 AI 密钥。',
        invalid_version: '没有指定版本。',
        version_not_found: '这个版本不存在。',
        deleted_version: '这个版本记录的是删除操作，无法恢复。',
      },
    },
  };

  function detectLocale() {
    let requested = '';
    try {
      requested = new URLSearchParams(global.location.search).get('lang') || '';
    } catch (err) {
      requested = '';
    }
    if (requested === 'zh') return 'zh';
    if (requested === 'en') return 'en';
    const root = global.document && global.document.documentElement;
    if (root && root.getAttribute('data-locale') === 'browser') {
      const language = String((global.navigator && global.navigator.language) || '').toLowerCase();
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

  function has(key) {
    return lookup(MESSAGES[locale], key) !== undefined || lookup(MESSAGES.en, key) !== undefined;
  }

  function t(key, vars) {
    let text = lookup(MESSAGES[locale], key);
    if (text === undefined) text = lookup(MESSAGES.en, key);
    if (text === undefined) return String(key);
    if (!vars || typeof vars !== 'object') return text;
    return text.replace(/\{(\w+)\}/g, (whole, name) =>
      (Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole));
  }

  // The text to show for an error answer of the API: the envelope's message, else the
  // translation of its error code, else the fallback key's text.
  function apiErrorMessage(payload, fallbackKey, vars) {
    if (payload && typeof payload === 'object') {
      if (typeof payload.message === 'string' && payload.message.trim()) return payload.message.trim();
      if (typeof payload.error === 'string' && has(`errors.${payload.error}`)) {
        return t(`errors.${payload.error}`, vars);
      }
    }
    return t(fallbackKey || 'common.messages.unknownError', vars);
  }

  function getLocale() {
    return locale;
  }

  // Fills elements marked with data-i18n (text), data-i18n-placeholder, data-i18n-title and
  // data-i18n-aria-label under root.
  function apply(root) {
    const scope = root || global.document;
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

  if (global.document && global.document.documentElement) {
    global.document.documentElement.lang = locale === 'zh' ? 'zh-CN' : 'en';
  }

  global.MossletI18n = { t, apiErrorMessage, getLocale, has, apply };
})(window);
