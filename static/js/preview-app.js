// The preview page: the filter form and search (preview-filters.js), the list of cards
// (entry-list.js), what the cards' links do (card-actions.js), the outline beside the list,
// the AI settings dialog and the note-log tools of the "⋯" menu (log-tools.js). The page's
// script (static/bundle/preview.js) is built from this module; its head script
// (preview-head.js) has already asked for the first page.
import './ai-settings.js';
import { CardActions } from './card-actions.js';
import { EntryList, afterNextFrame } from './entry-list.js';
import { EntryOutlineController } from './entry-outline-controller.js';
import { i18n } from './i18n.js';
import { LogTools } from './log-tools.js';
import { PreviewFilters } from './preview-filters.js';

const doc = window.document;
const t = i18n.t;

const els = {
  list: doc.getElementById('entry-list'),
  status: doc.getElementById('list-status'),
  sentinel: doc.getElementById('scroll-sentinel'),
  count: doc.getElementById('entry-count'),
  notice: doc.getElementById('notice'),
  form: doc.getElementById('filters'),
  domain: doc.getElementById('filter-domain'),
  type: doc.getElementById('filter-type'),
  start: doc.getElementById('filter-start'),
  end: doc.getElementById('filter-end'),
  deleted: doc.getElementById('filter-deleted'),
  q: doc.getElementById('filter-q'),
  clearSearch: doc.getElementById('search-clear'),
  langLink: doc.getElementById('lang-link'),
  writeLink: doc.getElementById('write-link'),
  brandLink: doc.getElementById('brand-link'),
};

const filters = new PreviewFilters(els, () => list.restart());
const logTools = new LogTools({
  onNotesChanged: () => {
    list.restart();
    filters.loadChoices();
  },
});
const list = new EntryList({
  els,
  filters,
  decorate: (card, deleted) => actions.addPageActions(card, deleted),
  onReloaded: () => filters.loadChoices(),
  // The log's size is asked for, and the outline built, once the first cards are out.
  onPageShown: () => {
    logTools.checkLogSizeOnce();
    startOutlineOnce();
    enableDateInputsOnce();
  },
});
const actions = new CardActions({ list, onNotesChanged: () => filters.loadChoices() });

function setUpLanguage() {
  doc.title = t('preview.pageTitle');
  i18n.apply(doc);
  const zh = i18n.getLocale() === 'zh';
  filters.showLanguageLink();
  els.langLink.textContent = t('preview.switchLanguage');
  els.langLink.lang = zh ? 'en' : 'zh-CN';
  if (zh) {
    els.writeLink.href = '/write?lang=zh';
    els.brandLink.href = '/preview?lang=zh';
  }
}

// The outline reads the page's layout (the header's height) and watches every card: it is
// built only after the frame that shows the first page, so none of that work comes before
// the first card on screen. It then outlines the cards already there.
let outlineStarted = false;
function startOutlineOnce() {
  if (outlineStarted) return;
  outlineStarted = true;
  afterNextFrame().then(() => {
    const header = doc.querySelector('.app-header');
    const headerIsSticky = header && window.getComputedStyle(header).position === 'sticky';
    new EntryOutlineController(els.list, { topOffset: headerIsSticky ? header.offsetHeight + 16 : 0 });
  });
}

// The form's date fields, after the frame that shows the first page (or once the page has
// loaded, whichever comes first): see PreviewFilters.enableDateInputs.
let dateInputsEnabled = false;
function enableDateInputsOnce() {
  if (dateInputsEnabled) return;
  dateInputsEnabled = true;
  afterNextFrame().then(() => filters.enableDateInputs());
}
window.addEventListener('load', enableDateInputsOnce, { once: true });

setUpLanguage();
filters.fillChoices(null);
filters.show();
actions.bind(els.list);
filters.bind();
logTools.bind();
list.bind();
list.restart();
// The filter choices are not needed for the first cards either: asked for in the next task.
window.setTimeout(() => filters.loadChoices(), 0);

// For the edit window: it calls reload() on its opener after saving.
window.MossletPreview = { reload: () => list.reload() };
