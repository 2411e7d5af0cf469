// The outline panel: a side list of the cards' titles grouped by day, with a search box.
// Docked beside the list on wide screens; on narrow ones a floating button opens it over
// the page. The panel only draws; EntryOutlineController feeds it and reacts to choices.
import { pageText } from './page-texts.js';

function label(key, fallback) {
  return pageText(key, fallback);
}

export class EntryOutlinePanel {
  constructor(options) {
    const opts = options || {};
    const doc = window.document;
    this.onSelect = opts.onSelect || (() => {});
    this.onSearch = opts.onSearch || (() => {});
    this.activeKey = '';

    this.element = doc.createElement('aside');
    this.element.className = 'entry-outline';
    this.element.setAttribute('aria-label', label('preview.outline', 'Outline'));

    const head = doc.createElement('div');
    head.className = 'entry-outline-head';
    this.heading = doc.createElement('span');
    this.heading.className = 'entry-outline-title';
    this.count = doc.createElement('span');
    this.count.className = 'entry-outline-count';
    head.append(this.heading, this.count);

    this.search = doc.createElement('input');
    this.search.type = 'search';
    this.search.className = 'entry-outline-search';
    this.search.setAttribute('aria-label', label('preview.outline', 'Outline'));
    this.search.addEventListener('input', () => this.onSearch(this.search.value));

    this.list = doc.createElement('nav');
    this.list.className = 'entry-outline-list';
    this.list.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-key]');
      if (!button) return;
      this.onSelect(button.getAttribute('data-key'));
      this.setOpen(false);
    });

    this.element.append(head, this.search, this.list);

    this.toggle = doc.createElement('button');
    this.toggle.type = 'button';
    this.toggle.className = 'entry-outline-toggle';
    this.toggle.setAttribute('aria-expanded', 'false');
    this.toggle.addEventListener('click', () => this.setOpen(!this.isOpen()));

    this.heading.textContent = label('preview.outline', 'Outline');
    this.toggle.textContent = `☰ ${label('preview.outline', 'Outline')}`;
  }

  mount(parent) {
    parent.append(this.element, this.toggle);
  }

  isOpen() {
    return this.element.classList.contains('is-open');
  }

  setOpen(open) {
    this.element.classList.toggle('is-open', open);
    this.toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  setVisible(visible) {
    this.element.hidden = !visible;
    this.toggle.hidden = !visible;
  }

  render(model, total) {
    const doc = window.document;
    const fragment = doc.createDocumentFragment();
    for (const group of model.groups()) {
      const section = doc.createElement('div');
      section.className = 'entry-outline-group';
      if (group.day) {
        const day = doc.createElement('div');
        day.className = 'entry-outline-day';
        day.textContent = group.day;
        section.append(day);
      }
      for (const item of group.items) {
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = 'entry-outline-item';
        button.setAttribute('data-key', item.key);
        button.textContent = item.title;
        button.title = item.title;
        if (item.key === this.activeKey) button.classList.add('is-active');
        section.append(button);
      }
      fragment.append(section);
    }
    this.list.replaceChildren(fragment);
    this.count.textContent = String(total === undefined ? model.items.length : total);
  }

  setActive(key) {
    if (key === this.activeKey) return;
    this.activeKey = key;
    this.list.querySelectorAll('.entry-outline-item.is-active').forEach((el) => el.classList.remove('is-active'));
    const current = Array.from(this.list.querySelectorAll('button[data-key]'))
      .find((el) => el.getAttribute('data-key') === key);
    if (current) {
      current.classList.add('is-active');
      if (typeof current.scrollIntoView === 'function' && !this.isOpen()) {
        current.scrollIntoView({ block: 'nearest' });
      }
    }
  }
}

