// Paste handling for the write page.
