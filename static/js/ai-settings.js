// The preview's "AI settings" dialog: the user's own API key, base URL, model and prompt
// template for generated summaries. They are kept in this origin's localStorage and sent
// with every generate request (requestFields); "Test" summarises a short sample text
// through POST /mosslet/ai-summary/test with the values in the form, storing nothing.
//
// Once saved, the key is only ever read from localStorage into request bodies: it is never
// put back into the page. The key field stays empty and its placeholder says a key is kept.
import { postJson } from './api.js';
import { errorMessage } from './api-message.js';
import { i18n } from './i18n.js';
import { show as showToast } from './toast.js';
import SHARED from './shared-values.json' with { type: 'json' };

const doc = window.document;
export const STORAGE_KEY = 'mosslet.aiSettings';
const FIELDS = ['api_key', 'base_url', 'model', 'prompt_template'];
const DEFAULT_BASE_URL = SHARED.summary_base_url;
const DEFAULT_MODEL = SHARED.summary_model;
// The service's default template, shown for editing; a template equal to it is neither
// stored nor sent, so the service's own default applies.
export const DEFAULT_PROMPT_TEMPLATE = SHARED.summary_prompt_template;
// A test waits as long as the preview waits for a summary (card-actions.js).
const TEST_WAIT_MS = 190000;

function t(key, vars) {
  return i18n.t(key, vars);
}

function clean(value) {
  return typeof value === 'string' ? value.trim() : '';
}

// The saved settings, each a trimmed text ('' when not set).
export function load() {
  let stored = null;
  try {
    stored = JSON.parse(window.localStorage.getItem(STORAGE_KEY) || 'null');
  } catch (err) {
    stored = null;
  }
  const settings = {};
  for (const field of FIELDS) settings[field] = clean(stored && typeof stored === 'object' ? stored[field] : '');
  return settings;
}

// Keeps the non-empty settings; throws when the browser refuses the storage.
function save(settings) {
  const kept = requestFields(settings);
  if (Object.keys(kept).length > 0) {
    window.localStorage.setItem(STORAGE_KEY, JSON.stringify(kept));
  } else {
    window.localStorage.removeItem(STORAGE_KEY);
  }
}

// The fields to add to a summary request: only those that are set.
export function requestFields(settings) {
  const source = settings || load();
  const fields = {};
  for (const field of FIELDS) {
    if (source[field]) fields[field] = source[field];
  }
  return fields;
}

function el(tag, className, textContent) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (textContent !== undefined) node.textContent = textContent;
  return node;
}

function field(labelText, input, hint) {
  const wrap = el('div', 'ai-settings-field');
  const label = el('label', 'ai-settings-label', labelText);
  label.htmlFor = input.id;
  wrap.append(label, input);
  if (hint) wrap.append(el('p', 'ai-settings-hint', hint));
  return wrap;
}

function textInput(id, type, placeholder) {
  const input = el('input', 'ai-settings-input');
  input.id = id;
  input.type = type;
  input.autocomplete = 'off';
  input.spellcheck = false;
  if (placeholder) input.placeholder = placeholder;
  return input;
}

let ui = null;

function build() {
  const dialog = el('dialog', 'ai-settings-dialog');
  dialog.id = 'ai-settings-dialog';
  dialog.setAttribute('aria-labelledby', 'ai-settings-heading');
  const form = el('form', 'ai-settings-form');
  form.noValidate = true;

  const heading = el('h2', 'ai-settings-heading', t('aiSettings.title'));
  heading.id = 'ai-settings-heading';
  const intro = el('p', 'ai-settings-intro', t('aiSettings.intro'));

  const key = textInput('ai-settings-key', 'password', '');
  const removeKey = el('input');
  removeKey.type = 'checkbox';
  removeKey.id = 'ai-settings-remove-key';
  const removeRow = el('label', 'ai-settings-check');
  removeRow.append(removeKey, ` ${t('aiSettings.removeKey')}`);
  const keyField = field(t('aiSettings.apiKey'), key);
  keyField.append(removeRow);

  const baseUrl = textInput('ai-settings-base-url', 'text', DEFAULT_BASE_URL);
  baseUrl.inputMode = 'url';
  const model = textInput('ai-settings-model', 'text', DEFAULT_MODEL);

  const template = el('textarea', 'ai-settings-template');
  template.id = 'ai-settings-template';
  template.rows = 8;
  template.spellcheck = false;
  const templateField = field(t('aiSettings.promptTemplate'), template, t('aiSettings.templateHint'));
  const reset = el('button', 'button button-quiet ai-settings-reset', t('aiSettings.resetTemplate'));
  reset.type = 'button';
  reset.id = 'ai-settings-reset';
  templateField.querySelector('label').after(reset);

  const result = el('div', 'ai-settings-result');
  result.id = 'ai-settings-result';
  result.setAttribute('role', 'status');
  result.setAttribute('aria-live', 'polite');
  result.hidden = true;

  const actions = el('div', 'ai-settings-actions');
  const test = el('button', 'button button-quiet', t('aiSettings.test'));
  test.type = 'button';
  test.id = 'ai-settings-test';
  const cancel = el('button', 'button button-quiet', t('aiSettings.cancel'));
  cancel.type = 'button';
  cancel.id = 'ai-settings-cancel';
  const submit = el('button', 'button button-primary', t('aiSettings.save'));
  submit.type = 'submit';
  submit.id = 'ai-settings-save';
  actions.append(test, el('span', 'ai-settings-spacer'), cancel, submit);

  form.append(heading, intro, keyField, field(t('aiSettings.baseUrl'), baseUrl), field(t('aiSettings.model'), model),
    templateField, result, actions);
  dialog.append(form);
  doc.body.append(dialog);

  ui = { dialog, form, key, removeKey, removeRow, baseUrl, model, template, reset, result, test };
  reset.addEventListener('click', () => {
    template.value = DEFAULT_PROMPT_TEMPLATE;
    template.focus();
  });
  cancel.addEventListener('click', () => dialog.close());
  test.addEventListener('click', runTest);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    saveForm();
  });
  // A key typed but not saved does not stay in the page either.
  dialog.addEventListener('close', () => { key.value = ''; });
}

// The settings as the form has them; an empty key field keeps the saved key.
function formSettings() {
  const saved = load();
  let key = clean(ui.key.value);
  if (!key && !ui.removeKey.checked) key = saved.api_key;
  const template = clean(ui.template.value);
  return {
    api_key: key,
    base_url: clean(ui.baseUrl.value),
    model: clean(ui.model.value),
    prompt_template: template === DEFAULT_PROMPT_TEMPLATE ? '' : template,
  };
}

function showResult(text, kind) {
  ui.result.textContent = text;
  ui.result.className = `ai-settings-result is-${kind}`;
  ui.result.hidden = false;
}

function fill() {
  const saved = load();
  ui.key.value = '';
  ui.key.placeholder = saved.api_key ? t('aiSettings.apiKeySaved') : t('aiSettings.apiKeyPlaceholder');
  ui.removeKey.checked = false;
  ui.removeRow.hidden = !saved.api_key;
  ui.baseUrl.value = saved.base_url;
  ui.model.value = saved.model;
  ui.template.value = saved.prompt_template || DEFAULT_PROMPT_TEMPLATE;
  ui.result.hidden = true;
  ui.result.textContent = '';
}

export function open() {
  if (!ui) build();
  fill();
  if (!ui.dialog.open) ui.dialog.showModal();
  ui.key.focus();
}

function saveForm() {
  try {
    save(formSettings());
  } catch (err) {
    showResult(t('common.messages.unknownError'), 'error');
    return;
  }
  ui.dialog.close();
  showToast(t('aiSettings.saved'), 'success');
}

async function runTest() {
  const body = Object.assign({ title: t('aiSettings.sampleTitle'), content: t('aiSettings.sampleContent') },
    requestFields(formSettings()));
  ui.test.disabled = true;
  showResult(t('aiSettings.testing'), 'pending');
  try {
    const answer = await postJson('/mosslet/ai-summary/test', body, { timeoutMs: TEST_WAIT_MS });
    showResult(`${t('aiSettings.testAnswer')}\n${typeof answer.ai_summary === 'string' ? answer.ai_summary : ''}`, 'success');
  } catch (err) {
    showResult(`${t('aiSettings.testFailed')}\n${errorMessage(err, 'preview.summaryFailed')}`, 'error');
  } finally {
    ui.test.disabled = false;
  }
}

function bind() {
  const button = doc.getElementById('ai-settings-button');
  if (button) button.addEventListener('click', open);
}

if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', bind); else bind();

