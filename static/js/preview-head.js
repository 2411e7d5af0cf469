// The preview's head script (static/bundle/preview-head.js, which the service writes into
// the page): asks for the first page of the list at once, so the answer is on its way
// while the rest of the page loads, and watches the page libraries' loading
// (page-libraries.js), which follows it.
//
// The rest of the page is another bundle (preview.js); it takes the answer through
// window.MossletListQuery.take(path), the one hand-over between the two.
import './page-libraries.js';
import { getJson } from './api.js';
import { entriesPath, readFilters } from './list-query.js';

let early = null;
{
  const path = entriesPath(readFilters(window.location.search), 1);
  const answer = getJson(path);
  // Whoever takes it sees the failure; until then it is not an unhandled one.
  answer.catch(() => {});
  early = { path, answer };
}

// The answer to the request already made for path, once; null when there is none.
function take(path) {
  if (!early || early.path !== path) return null;
  const { answer } = early;
  early = null;
  return answer;
}

window.MossletListQuery = { take };
