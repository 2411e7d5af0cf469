// The paste script that the service serves at /shared/paste-handler.js: one self-contained
// script (the binary embeds its bundle, made by cmake/bundle-pages.mjs --paste), which
// gives the page PasteHandler and HtmlToMarkdown, and the translation helpers pasteT,
// pasteApiErrorMessage and pasteUiMessage, as globals.
import { HtmlToMarkdown } from './html-to-markdown.js';
import { PasteHandler, pasteApiErrorMessage, pasteT, pasteUiMessage } from './paste-handler.js';

Object.assign(window, { HtmlToMarkdown, PasteHandler, pasteT, pasteApiErrorMessage, pasteUiMessage });
