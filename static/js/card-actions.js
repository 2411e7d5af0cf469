// What the links on an entry card do. The service renders four into each card's
// .entry-actions (edit body, edit title, generate summary, delete); the page adds its own
// group after them (.entry-page-actions): "History" on every card with an id, and
// "Restore" first on a deleted one. One table holds them all, and one click handler on the
// list dispatches by the link's data-action. A click on an editable title edits it too.
import { ApiFailure, getJson, postJson } from './api.js';
import { requestFields as aiRequestFields } from './ai-settings.js';
import { errorMessage } from './api-message.js';
import { MossletHistoryPanel } from './history-panel.js';
import { i18n } from './i18n.js';
import { show as showToast } from './toast.js';

// How long the page waits for a generated summary: a little longer than the service's own
// bound on the provider call (180 s), so its answer, summary or error, comes first. When
// the wait runs out all the same, the card is refreshed from the service a few times, so a
// summary stored after all still shows. Tests shorten these through
// window.MossletPreviewTimings, set before the page's scripts run.
const TIMINGS = Object.assign({
  summaryWaitMs: 190000,
  summaryRefreshMs: 10000,
  summaryRefreshes: 6,
}, window.MossletPreviewTimings);

// The page's own actions, in the order they show on a live and on a deleted card.
const PAGE_ACTIONS = { live: ['history'], deleted: ['restore', 'history'] };

const t = (key, vars) => i18n.t(key, vars);

function setBusy(link, busy) {
  if (!link) return;
  link.classList.toggle('is-busy', busy);
  if (busy) {
    link.setAttribute('aria-busy', 'true');
    link.setAttribute('aria-disabled', 'true');
  } else {
    link.removeAttribute('aria-busy');
    link.removeAttribute('aria-disabled');
  }
}

function cardTitleText(card) {
  const title = card.querySelector('.entry-title');
  return title ? title.textContent.trim() : '';
}

function cardSummaryText(card) {
  const body = card.querySelector('.entry-ai-summary-body');
  return body ? body.textContent : '';
}

function showSummary(card, text) {
  let box = card.querySelector('.entry-ai-summary');
  if (!text) {
    if (box) box.remove();
    return;
  }
  if (!box) {
    box = document.createElement('div');
    box.className = 'entry-ai-summary';
    const label = document.createElement('div');
    label.className = 'entry-ai-summary-label';
    label.textContent = t('card.summaryLabel');
    const body = document.createElement('div');
    body.className = 'entry-ai-summary-body';
    box.append(label, body);
    const content = card.querySelector('.entry-content');
    if (content) {
      content.before(box);
    } else {
      card.append(box);
    }
  }
  box.querySelector('.entry-ai-summary-body').textContent = text;
}

export class CardActions {
  // list: the page's EntryList (cardById, highlightCard, reload, noteCardRemoved).
  // onNotesChanged(): a note left the list or came back (the filter counts changed).
  constructor({ list, onNotesChanged }) {
    this.list = list;
    this.onNotesChanged = onNotesChanged;
    this.historyDialog = null;
    // data-action -> what a click does, given the card, the link and the note's id.
    this.actions = {
      'edit-body': (card, link, id) => this.openEditor(id),
      'edit-title': (card) => this.startTitleEdit(card),
      'generate-ai-summary': (card, link, id) => this.generateSummary(card, link, id),
      delete: (card, link, id) => this.deleteEntry(card, link, id),
      history: (card, link, id) => this.historyPanel().open(id, cardTitleText(card)),
      restore: (card, link, id) => this.undeleteEntry(card, link, id),
    };
  }

  bind(listElement) {
    listElement.addEventListener('click', (event) => this.onClick(event, listElement));
  }

  onClick(event, listElement) {
    const link = event.target.closest('.entry-actions a[data-action], .entry-page-actions a[data-action]');
    if (link && listElement.contains(link)) {
      event.preventDefault();
      if (link.classList.contains('is-busy')) return;
      const card = link.closest('.entry');
      const id = card && card.getAttribute('data-id');
      if (!id) return;
      const action = this.actions[link.getAttribute('data-action')];
      if (action) action(card, link, id);
      return;
    }
    const title = event.target.closest('button.entry-title[data-editable="1"]');
    if (title && listElement.contains(title)) this.startTitleEdit(title.closest('.entry'));
  }

  // The page's own group of links, after the service-made ones.
  addPageActions(card, deleted) {
    const head = card.querySelector('.entry-head');
    if (!card.getAttribute('data-id') || !head) return;
    const group = document.createElement('span');
    group.className = 'entry-page-actions';
    for (const action of PAGE_ACTIONS[deleted ? 'deleted' : 'live']) {
      const link = document.createElement('a');
      link.href = '#';
      link.setAttribute('data-action', action);
      link.setAttribute('role', 'button');
      link.title = t(`card.actions.${action}.title`);
      link.textContent = t(`card.actions.${action}.text`);
      group.append(link);
    }
    const actions = head.querySelector('.entry-actions');
    if (actions) actions.after(group); else head.append(group);
  }

  // Made on first use: the page shows its first cards without it.
  historyPanel() {
    if (!this.historyDialog) {
      this.historyDialog = new MossletHistoryPanel({
        terms: () => this.list.terms(),
        onRestored: () => this.list.reload(),
      });
    }
    return this.historyDialog;
  }

  openEditor(id) {
    let url = `/edit?uuid=${encodeURIComponent(id)}`;
    if (i18n.getLocale() === 'zh') url += '&lang=zh';
    const win = window.open(url, `mosslet-edit-${id}`, 'popup=yes,width=880,height=780');
    if (!win) showToast(t('preview.popupBlocked'), 'error');
  }

  startTitleEdit(card) {
    const id = card.getAttribute('data-id');
    const button = card.querySelector('button.entry-title');
    if (!id || !button || card.classList.contains('is-deleted')) return;
    const link = card.querySelector('a[data-action="edit-title"]');
    const original = button.textContent;

    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'entry-title-input';
    input.value = original;
    input.setAttribute('aria-label', t('card.editTitle'));
    button.replaceWith(input);
    input.focus();
    input.select();

    let settled = false;
    const restore = (text) => {
      button.textContent = text;
      if (input.isConnected) input.replaceWith(button);
    };
    const finish = async (save) => {
      if (settled) return;
      settled = true;
      if (!save || input.value === original) {
        restore(original);
        button.focus();
        return;
      }
      setBusy(link, true);
      input.disabled = true;
      try {
        const answer = await postJson('/mosslet/title', { uuid: id, title: input.value });
        const stored = typeof answer.title === 'string' ? answer.title : '';
        restore(stored || original);
        this.list.highlightCard(card);
        showToast(t('preview.titleSaved'), 'success');
        // An empty title shows the body's derived title, which only the service knows.
        if (!stored) this.list.reload();
      } catch (err) {
        settled = false;
        input.disabled = false;
        input.focus();
        showToast(errorMessage(err, 'preview.titleFailed'), 'error');
      } finally {
        setBusy(link, false);
      }
    };
    input.addEventListener('keydown', (event) => {
      if (event.isComposing) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        finish(true);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        finish(false);
      }
    });
    input.addEventListener('blur', () => finish(true));
  }

  async generateSummary(card, link, id) {
    const label = link.textContent;
    const before = cardSummaryText(card);
    const body = Object.assign({}, aiRequestFields(), { uuid: id });
    setBusy(link, true);
    link.textContent = t('preview.generating');
    try {
      const answer = await postJson('/mosslet/ai-summary/generate', body, { timeoutMs: TIMINGS.summaryWaitMs });
      showSummary(card, typeof answer.ai_summary === 'string' ? answer.ai_summary : '');
      this.list.highlightCard(card);
      showToast(t('preview.summaryGenerated'), 'success');
    } catch (err) {
      if (err instanceof ApiFailure && err.kind === 'timeout') {
        // The link stays busy: a second request now would only race the first.
        showToast(t('preview.summaryStillRunning'), 'info');
        this.refreshSummaryLater(id, before, label);
        return;
      }
      showToast(errorMessage(err, 'preview.summaryFailed'), 'error');
    }
    link.textContent = label;
    setBusy(link, false);
  }

  // After the page stopped waiting for a summary: asks the service for the note again,
  // now and then, until its summary differs from the one shown before the request. The
  // card is looked up afresh each time, since a reload of the list replaces it.
  async refreshSummaryLater(id, before, label) {
    const settle = (message, kind) => {
      const card = this.list.cardById(id);
      const link = card && card.querySelector('a[data-action="generate-ai-summary"]');
      if (link) {
        link.textContent = label;
        setBusy(link, false);
      }
      if (message) showToast(message, kind);
    };
    for (let round = 0; round < TIMINGS.summaryRefreshes; round += 1) {
      await new Promise((resolve) => window.setTimeout(resolve, TIMINGS.summaryRefreshMs));
      if (!this.list.cardById(id)) return;
      let note;
      try {
        note = await getJson(`/api/entry/${encodeURIComponent(id)}`);
      } catch (err) {
        if (err instanceof ApiFailure && err.kind === 'api') {
          settle(errorMessage(err, 'preview.summaryFailed'), 'error');
          return;
        }
        continue;
      }
      const summary = typeof note.ai_summary === 'string' ? note.ai_summary : '';
      const card = this.list.cardById(id);
      if (summary && summary !== before && card) {
        showSummary(card, summary);
        this.list.highlightCard(card);
        settle(t('preview.summaryGenerated'), 'success');
        return;
      }
    }
    settle(t('preview.summaryNotArrived'), 'error');
  }

  async deleteEntry(card, link, id) {
    if (!window.confirm(t('preview.confirmDelete', { title: cardTitleText(card) || t('card.untitled') }))) return;
    setBusy(link, true);
    try {
      const answer = await postJson('/mosslet/delete', { uuid: id });
      showToast(t(answer.already_deleted ? 'preview.alreadyDeleted' : 'preview.deleted'), 'success');
      this.removeCard(card);
    } catch (err) {
      showToast(errorMessage(err, 'preview.deleteFailed'), 'error');
      setBusy(link, false);
    }
  }

  // Brings a deleted note back: its newest live version is restored, and the card leaves
  // the deleted view.
  async undeleteEntry(card, link, id) {
    setBusy(link, true);
    try {
      const history = await getJson(`/api/entry/${encodeURIComponent(id)}/history`);
      const versions = Array.isArray(history.versions) ? history.versions : [];
      const live = versions.find((v) => v && !v.deleted && v.version !== undefined);
      if (!live) {
        showToast(t('history.noLiveVersion'), 'error');
        setBusy(link, false);
        return;
      }
      await postJson('/mosslet/restore', { uuid: id, version: String(live.version) });
      showToast(t('preview.undeleted'), 'success');
      this.removeCard(card);
    } catch (err) {
      showToast(errorMessage(err, 'preview.undeleteFailed'), 'error');
      setBusy(link, false);
    }
  }

  // Fades a card out of the list (after a delete or an undelete) and recounts the filters.
  removeCard(card) {
    card.classList.add('is-removing');
    window.setTimeout(() => {
      card.remove();
      this.list.noteCardRemoved();
    }, 200);
    this.onNotesChanged();
  }
}
