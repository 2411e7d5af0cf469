// The outline's data: one item per entry card of a list, in list order, grouped by the
// day of the card's creation date (its "📅 YYYY-MM-DD" meta part). Items keep a reference
// to their card element. Built from the DOM; rebuild it when the list changes.
import { pageText } from './page-texts.js';

const DATE_PATTERN = /📅\s*(\d{4}-\d{2}-\d{2})/u;

function untitled() {
  return pageText('card.untitled', 'Untitled');
}

function cardTitle(card) {
  const title = card.querySelector('.entry-title');
  const value = title ? title.textContent.replace(/\s+/g, ' ').trim() : '';
  return value || untitled();
}

function cardDay(card) {
  const meta = card.querySelector('.entry-meta');
  const match = meta ? DATE_PATTERN.exec(meta.textContent) : null;
  return match ? match[1] : '';
}

export class EntryOutlineModel {
  constructor(items) {
    this.items = items || [];
  }

  static fromRoot(root) {
    const items = Array.from(root.querySelectorAll('.entry')).map((card, index) => ({
      key: card.getAttribute('data-id') || `entry-${index}`,
      title: cardTitle(card),
      day: cardDay(card),
      element: card,
    }));
    return new EntryOutlineModel(items);
  }

  // Items whose title holds every word of the query (case-insensitive).
  filter(query) {
    const words = String(query || '').toLowerCase().split(/\s+/).filter(Boolean);
    if (words.length === 0) return new EntryOutlineModel(this.items);
    return new EntryOutlineModel(this.items.filter((item) => {
      const title = item.title.toLowerCase();
      return words.every((word) => title.includes(word));
    }));
  }

  // [{day, items}] with consecutive items of one day together, in list order.
  groups() {
    const groups = [];
    for (const item of this.items) {
      const last = groups[groups.length - 1];
      if (last && last.day === item.day) {
        last.items.push(item);
      } else {
        groups.push({ day: item.day, items: [item] });
      }
    }
    return groups;
  }

  find(key) {
    return this.items.find((item) => item.key === key) || null;
  }
}

