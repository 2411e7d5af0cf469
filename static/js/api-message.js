// The text to show the user for a failed request (api.js), in the page's language.
import { ApiFailure } from './api.js';
import { i18n } from './i18n.js';

export function errorMessage(err, fallbackKey) {
  if (err instanceof ApiFailure) {
    if (err.kind === 'timeout') return i18n.t('common.messages.timeout');
    if (err.kind === 'network') return i18n.t('common.messages.networkError');
    return i18n.apiErrorMessage(err.payload, fallbackKey);
  }
  return i18n.t(fallbackKey || 'common.messages.unknownError');
}
