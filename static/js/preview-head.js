// The preview's head script (static/bundle/preview-head.js, which the service writes into
// the page): has the first page of the list on its way while the rest of the page loads,
// and watches the page libraries' loading (page-libraries.js), which follows it.
//
// For the list without filters the service puts that page into the page itself, in the
// element #first-page before this script (its data-path names the request it answers); for
// any other list, or when the element is empty, the page is asked for at once.
//
// The rest of the page is another bundle (preview.js); it takes the answer through
// window.MossletListQuery.take(path), the one hand-over between the two.
import './page-libraries.js';
import { getJson } from './api.js';
import { entriesPath, readFilters } from './list-query.js';

let early = null;
{
  const path = entriesPath(readFilters(window.location.search), 1);
  const carried = document.getElementById('first-page');
  const text = carried && carried.getAttribute('data-path') === path ? carried.textContent : '';
  // Read once: the page holds no second copy of the notes.
  if (carried) carried.remove();
  if (text) {
    early = { path, text };
  } else {
    const answer = getJson(path);
    // Whoever takes it sees the failure; until then it is not an unhandled one.
    answer.catch(() => {});
    early = { path, answer };
  }
}

// The carried page, parsed; null when it does not read as a list answer.
function parseCarried(text) {
  try {
    const data = JSON.parse(text);
    return data && typeof data === 'object' && Array.isArray(data.data) ? data : null;
  } catch (err) {
    return null;
  }
}

// The answer for path that came with the page or was asked for already, once; null when
// there is none. A carried page that does not read is asked for after all.
function take(path) {
  if (!early || early.path !== path) return null;
  const { answer, text } = early;
  early = null;
  if (answer) return answer;
  const data = parseCarried(text);
  return data ? Promise.resolve(data) : getJson(path);
}

window.MossletListQuery = { take };
