  // ---------------------------------------------------------------- bytes, frames, keys

  const T = {
    GREET: 0x01, WELCOME: 0x02, FAREWELL: 0x03, PING: 0x04, PONG: 0x05, PAIR: 0x06, PAIR_OUTCOME: 0x07,
    IDENTIFY: 0x08, IDENTITY: 0x09, ATTEST: 0x0A,
    DISPLAYS: 0x10, WINDOWS: 0x11, APPS: 0x12, THUMBNAIL: 0x13, APP_ICON: 0x14, DISPLAY_THUMBNAIL: 0x15,
    LAUNCH_APP: 0x18, WINDOW_ACTION: 0x19,
    OPEN_STREAM: 0x20, UPDATE_STREAM: 0x21, CLOSE_STREAM: 0x22, STREAM_STATE: 0x23, REQUEST_KEYFRAME: 0x24,
    VIDEO_CONFIG: 0x28, VIDEO_FRAME: 0x29,
    INPUT: 0x30, CURSOR_SHAPE: 0x31, POINTER: 0x32, TEXT_FOCUS: 0x33, CLIPBOARD: 0x40,
  };
  const HEADER = 16;
  // The largest body a host may announce; anything above it is not our protocol.
  const MAX_BODY = 33554432;
  // Above this many unsent bytes a PING goes unanswered.
  const MAX_UNSENT_PONGS = 4 * 1024 * 1024;

  const utf8 = new TextEncoder();
  const fromUTF8 = new TextDecoder();
  const EMPTY = new Uint8Array(0);

  function bodyBytes(payload) {
    if (payload === undefined || payload === null) return EMPTY;
    if (payload instanceof Uint8Array) return payload;
    if (payload instanceof ArrayBuffer) return new Uint8Array(payload);
    // JSON.stringify already leaves out undefined fields; the client never builds a null.
    return utf8.encode(JSON.stringify(payload));
  }

  function frame(type, payload, stream = 0, flags = 0) {
    const body = bodyBytes(payload);
    const out = new Uint8Array(HEADER + body.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, body.length);
    out[4] = type;
    out[5] = flags;
    view.setUint16(6, stream & 0xffff);
    view.setBigUint64(8, BigInt(Date.now()) * 1000n);
    out.set(body, HEADER);
    return out;
  }

  // Received bytes as a list of chunks, so that a message is copied once, when it is taken out.
  class ByteQueue {
    constructor() {
      this.chunks = [];
      this.length = 0;
    }

    push(bytes) {
      if (bytes.length === 0) return;
      this.chunks.push(bytes);
      this.length += bytes.length;
    }

    peek(n) {
      return this.take(n, false);
    }

    read(n) {
      return this.take(n, true);
    }

    take(n, consume) {
      const first = this.chunks[0];
      if (n === 0) return new Uint8Array(0);
      if (first.length >= n) {
        const view = first.subarray(0, n);
        if (!consume) return view;
        this.length -= n;
        if (first.length === n) this.chunks.shift();
        else this.chunks[0] = first.subarray(n);
        return view.slice();
      }
      const out = new Uint8Array(n);
      let filled = 0;
      let i = 0;
      while (filled < n) {
        const chunk = this.chunks[i];
        const part = Math.min(chunk.length, n - filled);
        out.set(chunk.subarray(0, part), filled);
        filled += part;
        if (consume && part === chunk.length) {
          this.chunks.shift();
        } else if (consume) {
          this.chunks[0] = chunk.subarray(part);
        } else {
          i += 1;
        }
      }
      if (consume) this.length -= n;
      return out;
    }
  }

  function b64u(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function unb64u(text) {
    if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) {
      throw new Error('not base64url');
    }
    const padded = text.replace(/-/g, '+').replace(/_/g, '/') + ['', '', '==', '='][text.length % 4];
    const binary = atob(padded);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
    return out;
  }

  function cat(...arrays) {
    const out = new Uint8Array(arrays.reduce((sum, a) => sum + a.length, 0));
    let at = 0;
    for (const a of arrays) {
      out.set(a, at);
      at += a.length;
    }
    return out;
  }

  async function sha256(bytes) {
    return new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  }

  function random(n) {
    return crypto.getRandomValues(new Uint8Array(n));
  }

  function equal(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    let diff = 0;
    for (let i = 0; i < a.length; i += 1) diff |= a[i] ^ b[i];
    return diff === 0;
  }

  const CROCKFORD = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

  function hostIDOf(fp) {
    let number = 0n;
    for (let i = 0; i < 10; i += 1) number = (number << 8n) | BigInt(fp[i]);
    let id = '';
    for (let i = 0; i < 16; i += 1) id += CROCKFORD[Number((number >> BigInt(75 - 5 * i)) & 31n)];
    return id;
  }

  const LABEL = {
    ownHost: utf8.encode('pravio-host-v2'),
    ownClient: utf8.encode('pravio-client2'),
    bind: utf8.encode('pravio-pair-2'),
    proofC: utf8.encode('pravio-proof-cli'),
    proofH: utf8.encode('pravio-proof-hst'),
  };

  const ECDSA = { name: 'ECDSA', hash: 'SHA-256' };
  const P256 = { name: 'ECDSA', namedCurve: 'P-256' };

  function openKeyStore() {
    return new Promise((resolve, reject) => {
      const request = indexedDB.open('pravio', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('keys');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error || new Error("Can’t open the key store."));
      request.onblocked = () => reject(new Error("Can’t open the key store."));
    });
  }

  function storeRequest(db, mode, act) {
    return new Promise((resolve, reject) => {
      try {
        const request = act(db.transaction('keys', mode).objectStore('keys'));
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      } catch (error) {
        reject(error);
      }
    });
  }

  const Me = {
    key: null,
    spki: null,
    fp: null,

    async load() {
      const db = await openKeyStore();
      let key = null;
      try {
        key = await storeRequest(db, 'readonly', (s) => s.get('me'));
      } catch (error) {
        key = null;
      }
      if (!key || !key.privateKey || !key.publicKey) {
        key = await crypto.subtle.generateKey(P256, false, ['sign', 'verify']);
        try {
          await storeRequest(db, 'readwrite', (s) => s.put(key, 'me'));
        } catch (error) {
          console.warn('Pravio: the key lasts only for this page load', error);
        }
      }
      db.close();
      this.key = key;
      this.spki = new Uint8Array(await crypto.subtle.exportKey('spki', key.publicKey));
      this.fp = await sha256(this.spki);
    },

    async sign(bytes) {
      return new Uint8Array(await crypto.subtle.sign(ECDSA, this.key.privateKey, bytes));
    },
  };

  async function verifyHost(spki, sig, message) {
    const key = await crypto.subtle.importKey('spki', spki, P256, false, ['verify']);
    return crypto.subtle.verify(ECDSA, key, sig, message);
  }

  async function pairingProofs(code, nonce, fpH, fpC) {
    const password = await crypto.subtle.importKey('raw', utf8.encode(code), 'PBKDF2', false, ['deriveBits']);
    const secret = new Uint8Array(await crypto.subtle.deriveBits(
      { name: 'PBKDF2', hash: 'SHA-256', salt: cat(LABEL.bind, nonce, fpH, fpC), iterations: 150000 }, password, 256));
    const ikm = await crypto.subtle.importKey('raw', secret, 'HKDF', false, ['deriveBits']);
    async function proof(info, message) {
      const key = await crypto.subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt: EMPTY, info }, ikm, 256);
      const mac = await crypto.subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
      return new Uint8Array(await crypto.subtle.sign('HMAC', mac, message));
    }
    return {
      client: await proof(LABEL.proofC, cat(fpC, fpH)),
      host: await proof(LABEL.proofH, cat(fpH, fpC)),
    };
  }

  const store = {
    get(key, fallback) {
      try {
        const text = localStorage.getItem('pravio.' + key);
        return text === null ? fallback : JSON.parse(text);
      } catch (error) {
        return fallback;
      }
    },
    set(key, value) {
      try {
        localStorage.setItem('pravio.' + key, JSON.stringify(value));
      } catch (error) {
        // Storage refused: nothing is kept, as the person asked of the browser.
      }
    },
  };

  const pins = {
    all() {
      const value = store.get('pins', {});
      return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    },
    get(id) {
      const pin = Object.prototype.hasOwnProperty.call(this.all(), id) ? this.all()[id] : undefined;
      return pin && typeof pin === 'object' ? pin : undefined;
    },
    put(id, value) {
      const all = this.all();
      all[id] = value;
      store.set('pins', all);
    },
    drop(id) {
      const all = this.all();
      delete all[id];
      store.set('pins', all);
    },
  };

  const QUALITIES = ['speed', 'balanced', 'quality'];
  const prefs = {
    quality: QUALITIES.includes(store.get('quality', 'balanced')) ? store.get('quality', 'balanced') : 'balanced',
    fps: 60,
    resolution: Number(store.get('resolution', 0)) || 0,
  };

  const probing = inPage && new URLSearchParams(location.search).get('probe') === '1';

  function traitsOf(nav) {
    const ua = (nav && nav.userAgent) || '';
    const platform = (nav && nav.platform) || '';
    const touch = (nav && nav.maxTouchPoints) || 0;
    return { ua, platform, touch };
  }

  function isMac(nav) {
    const { ua, platform, touch } = traitsOf(nav);
    return platform.includes('Mac') && !ua.includes('iPhone') && !ua.includes('iPad') && touch < 2;
  }

  function deviceName(nav = typeof navigator !== 'undefined' ? navigator : undefined) {
    const { ua, platform, touch } = traitsOf(nav);
    let browser = 'Browser';
    if (ua.includes('Edg/')) browser = 'Edge';
    else if (ua.includes('Firefox/')) browser = 'Firefox';
    else if (ua.includes('Chrome/')) browser = 'Chrome';
    else if (ua.includes('Safari/')) browser = 'Safari';
    const mac = ua.includes('Mac') || platform.includes('Mac');
    let system = 'web';
    if (ua.includes('iPhone')) system = 'iPhone';
    else if (ua.includes('iPad') || (mac && touch > 1)) system = 'iPad';
    else if (ua.includes('Android')) system = 'Android';
    else if (mac) system = 'Mac';
    else if (ua.includes('Windows')) system = 'Windows';
    else if (ua.includes('Linux') || ua.includes('CrOS')) system = 'Linux';
    return browser + ' on ' + system;
  }

  function jsonOf(bytes) {
    try {
      const value = JSON.parse(fromUTF8.decode(bytes));
      return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    } catch (error) {
      return {};
    }
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  // The latency probe's summary (median and 95th percentile) of a list of milliseconds.
  function summary(times, misses) {
    if (times.length === 0) return { n: 0, misses };
    const sorted = times.slice().sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.round(q * (sorted.length - 1)))];
    const round = (v) => Math.round(v * 10) / 10;
    return { n: sorted.length, median: round(at(0.5)), p95: round(at(0.95)), misses };
  }

  const HID = (() => {
    const table = {};
    for (let i = 0; i < 26; i += 1) table['Key' + String.fromCharCode(65 + i)] = 4 + i;
    for (let i = 1; i <= 9; i += 1) table['Digit' + i] = 29 + i;
    table.Digit0 = 39;
    const runs = [
      [40, ['Enter', 'Escape', 'Backspace', 'Tab', 'Space', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash']],
      [51, ['Semicolon', 'Quote', 'Backquote', 'Comma', 'Period', 'Slash', 'CapsLock']],
      [70, ['PrintScreen', 'ScrollLock', 'Pause', 'Insert', 'Home', 'PageUp', 'Delete', 'End', 'PageDown',
        'ArrowRight', 'ArrowLeft', 'ArrowDown', 'ArrowUp']],
      [83, ['NumLock', 'NumpadDivide', 'NumpadMultiply', 'NumpadSubtract', 'NumpadAdd', 'NumpadEnter']],
      [100, ['IntlBackslash', 'ContextMenu']],
      [127, ['AudioVolumeMute', 'AudioVolumeUp', 'AudioVolumeDown']],
      [224, ['ControlLeft', 'ShiftLeft', 'AltLeft', 'MetaLeft', 'ControlRight', 'ShiftRight', 'AltRight', 'MetaRight']],
    ];
    for (const [start, names] of runs) names.forEach((name, i) => { table[name] = start + i; });
    for (let i = 1; i <= 12; i += 1) table['F' + i] = 57 + i;
    for (let i = 13; i <= 24; i += 1) table['F' + i] = 91 + i;
    for (let i = 1; i <= 9; i += 1) table['Numpad' + i] = 88 + i;
    table.Numpad0 = 98;
    table.NumpadDecimal = 99;
    table.NumpadEqual = 103;
    Object.assign(table, { IntlRo: 135, IntlYen: 137, Lang1: 144, Lang2: 145, OSLeft: 227, OSRight: 231 });
    return table;
  })();
  const SWAP = { 224: 227, 227: 224, 228: 231, 231: 228 };

  // Pointer buttons of the browser to the host's: main 0, secondary 1, auxiliary 2.
  function buttonOf(button) {
    return button === 2 ? 1 : button === 1 ? 2 : 0;
  }

  // Control and Command trade places where the two sides disagree on which one makes shortcuts.
  function swapsFor(hostPlatform, clientMac) {
    if (hostPlatform === 'macos') return !clientMac;
    if (hostPlatform === 'windows') return clientMac;
    return false;
  }

  function modsOf(event, swap) {
    let bits = 0;
    if (event.shiftKey) bits |= 1;
    if (swap ? event.metaKey : event.ctrlKey) bits |= 2;
    if (event.altKey) bits |= 4;
    if (swap ? event.ctrlKey : event.metaKey) bits |= 8;
    if (event.getModifierState && event.getModifierState('CapsLock')) bits |= 16;
    return bits;
  }

  // A wheel's notch scrolls the host by one wheel click, 12 of its pixels, as a native viewer's notch
  // does, whatever size the picture is shown at. Browsers report a notch as 100 pixels or 3 lines;
  // a trackpad's pixels count in that proportion, and a page is the whole picture. The host scales
  // the fractions by the size of what it streams (`source`); without that size, by the picture as
  // shown (`shown`).
  const NOTCH_PIXELS = 100;
  const NOTCH_LINES = 3;
  const HOST_CLICK = 12;
  function scrollFractions(event, source, shown) {
    const deltaX = Number.isFinite(event.deltaX) ? event.deltaX : 0;
    const deltaY = Number.isFinite(event.deltaY) ? event.deltaY : 0;
    if (event.deltaMode === 2) return { dx: -deltaX, dy: -deltaY };
    const hostPixels = HOST_CLICK / (event.deltaMode === 1 ? NOTCH_LINES : NOTCH_PIXELS);
    const size = source && source.width > 0 && source.height > 0 ? source : shown;
    if (!size || !(size.width > 0) || !(size.height > 0)) return { dx: 0, dy: 0 };
    return { dx: (-deltaX * hostPixels) / size.width, dy: (-deltaY * hostPixels) / size.height };
  }

  // The VIDEO_CONFIG body: codec, NAL length size, width, height, then counted parameter sets.
  // None when a length runs past the end.
  function parseVideoConfig(bytes) {
    if (bytes.length < 7) return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const config = { codec: bytes[0], nalLength: bytes[1], width: view.getUint16(2), height: view.getUint16(4), sets: [] };
    let at = 7;
    for (let i = 0; i < bytes[6]; i += 1) {
      if (at + 2 > bytes.length) return null;
      const n = view.getUint16(at);
      if (at + 2 + n > bytes.length) return null;
      config.sets.push(bytes.subarray(at + 2, at + 2 + n));
      at += 2 + n;
    }
    return config;
  }

  // The AVC decoder configuration record that WebCodecs takes as the description, with its codec text.
  function avcDescription(config) {
    const sps = config.sets.filter((s) => s.length > 0 && (s[0] & 0x1f) === 7);
    const pps = config.sets.filter((s) => s.length > 0 && (s[0] & 0x1f) === 8);
    if (sps.length === 0 || pps.length === 0 || sps[0].length < 4) return null;
    const parts = [Uint8Array.of(1, sps[0][1], sps[0][2], sps[0][3], 0xfc | ((config.nalLength - 1) & 3), 0xe0 | (sps.length & 0x1f))];
    for (const s of sps) parts.push(Uint8Array.of(s.length >> 8, s.length & 0xff), s);
    parts.push(Uint8Array.of(pps.length & 0xff));
    for (const p of pps) parts.push(Uint8Array.of(p.length >> 8, p.length & 0xff), p);
    const hex = (b) => b.toString(16).padStart(2, '0');
    return { codec: 'avc1.' + hex(sps[0][1]) + hex(sps[0][2]) + hex(sps[0][3]), description: cat(...parts) };
  }

  const exported = {
    T, HEADER, MAX_BODY, frame, ByteQueue, b64u, unb64u, cat, sha256, random, equal, hostIDOf, LABEL, Me,
    verifyHost, pairingProofs, store, pins, deviceName, isMac, summary, HID, SWAP, buttonOf, swapsFor, modsOf,
    scrollFractions, parseVideoConfig, avcDescription, jsonOf,
  };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  if (!inPage) return;

