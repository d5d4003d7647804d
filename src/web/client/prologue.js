// Pravio in the browser: a complete viewer over the portal's WebSocket, in one strict function.
// The lowest layer (frames, bytes, keys, proofs) is plain functions that the tests load under Node too.
(function () {
  'use strict';

  const inPage = typeof document !== 'undefined' && typeof window !== 'undefined';

