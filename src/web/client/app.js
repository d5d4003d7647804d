// Pravio in the browser: a complete viewer over the portal's WebSocket, in one strict function.
// The lowest layer (frames, bytes, keys, proofs) is plain functions that the tests load under Node too.
(function () {
  'use strict';

  const inPage = typeof document !== 'undefined' && typeof window !== 'undefined';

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
      request.onerror = () => reject(request.error || new Error("Can't open the key store."));
      request.onblocked = () => reject(new Error("Can't open the key store."));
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
    parseVideoConfig, avcDescription, jsonOf,
  };
  if (typeof module === 'object' && module && module.exports) module.exports = exported;
  if (!inPage) return;

  // ---------------------------------------------------------------- the page's elements and helpers

  const $ = (id) => document.getElementById(id);
  const clientIsMac = isMac(navigator);
  const touchFirst = matchMedia('(pointer: coarse)').matches;
  const now = () => performance.now();

  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
      else if (name === 'class') node.className = value;
      else if (name === 'style') node.style.cssText = value;
      else node.setAttribute(name, value === true ? '' : String(value));
    }
    for (const child of children) {
      if (child === undefined || child === null || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  const GLYPHS = {
    mac: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M9 20h6M12 16v4"/>',
    phone: '<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M11 18.5h2"/>',
    screen: '<rect x="2.5" y="3.5" width="19" height="13" rx="2"/><path d="M8 20.5h8M12 16.5v4"/>',
  };

  // Only the fixed glyphs above ever become markup.
  function svg(name) {
    const node = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    node.setAttribute('viewBox', '0 0 24 24');
    node.setAttribute('width', '22');
    node.setAttribute('height', '22');
    node.setAttribute('fill', 'none');
    node.setAttribute('stroke', 'currentColor');
    node.setAttribute('stroke-width', '1.8');
    node.setAttribute('stroke-linecap', 'round');
    node.setAttribute('stroke-linejoin', 'round');
    node.setAttribute('aria-hidden', 'true');
    node.innerHTML = GLYPHS[name] || GLYPHS.screen;
    return node;
  }

  function glyphFor(os) {
    if (os === 'ios' || os === 'ipados') return 'phone';
    if (os === 'macos') return 'mac';
    return 'screen';
  }

  let toastTimer = 0;
  function toast(message, ms = 3200) {
    const box = $('toast');
    box.textContent = String(message);
    box.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { box.hidden = true; }, ms);
  }

  // A height the host reports in force may be one the picker does not offer yet.
  function showResolution(value) {
    const picker = $('resolution');
    const wanted = String(value);
    if (![...picker.options].some((option) => option.value === wanted)) {
      picker.append(el('option', { value: wanted }, wanted + 'p'));
    }
    picker.value = wanted;
  }

  function hostName(link) {
    return (link && link.target && text(link.target.name)) || 'The device';
  }

  // ---------------------------------------------------------------- the link to one host

  const PAIR_TEXTS = {
    wrong: 'That code is wrong.',
    expired: 'The code expired. Connect again for a new one.',
    locked: 'Too many wrong codes. Connect again for a new one.',
  };
  const CHOSEN_ENDS = ['removed', 'disconnected', 'pairingClosed', 'version', 'ended'];

  class Link {
    constructor(target) {
      this.target = target;
      this.ws = null;
      this.queue = new ByteQueue();
      this.chain = Promise.resolve();
      this.state = 'connecting';
      this.nonce = EMPTY;
      this.pinger = 0;
      this.hostFP = null;
      this.hostID = '';
      this.identified = false;
      this.welcome = null;
      this.pendingProofs = null;
      this.displays = [];
      this.windows = [];
      this.apps = [];
      this.catalogSeen = false;
      this.catalogComplete = false;
      this.thumbs = new Map();
      this.shots = new Map();
      this.icons = new Map();
      this.nextStream = 1;
      this.closedOnPurpose = false;
      this.lastClipboard = '';
      this.retryUntil = 0;
      this.reopen = null;
      this.unpairAsked = false;
      this.ended = false;
    }

    connect() {
      const path = this.target.this ? '/link' : '/link?to=' + encodeURIComponent(this.target.id);
      this.nonce = random(16);
      let ws;
      try {
        ws = new WebSocket('wss://' + location.host + path, 'pravio.2');
      } catch (error) {
        console.error('Pravio: no socket', error);
        setTimeout(() => app.linkLost(this), 0);
        return;
      }
      ws.binaryType = 'arraybuffer';
      this.ws = ws;
      ws.onopen = () => {
        if (this.ws !== ws) return;
        this.send(T.IDENTIFY, { key: b64u(Me.spki), nonce: b64u(this.nonce) });
        this.pinger = setInterval(() => this.send(T.PING, new Uint8Array(8)), 2000);
      };
      ws.onmessage = (event) => {
        if (this.ws !== ws) return;
        const data = event.data;
        this.queue.push(data instanceof ArrayBuffer ? new Uint8Array(data) : utf8.encode(String(data)));
        this.drain();
      };
      ws.onclose = () => {
        clearInterval(this.pinger);
        if (this.ws === ws) {
          this.ws = null;
          app.linkLost(this);
        }
      };
    }

    send(type, payload, stream = 0) {
      const ws = this.ws;
      if (!ws || ws.readyState !== WebSocket.OPEN) return;
      try {
        ws.send(frame(type, payload, stream));
      } catch (error) {
        console.error('Pravio: send failed', error);
      }
    }

    drain() {
      while (this.ws && this.queue.length >= HEADER) {
        const head = this.queue.peek(HEADER);
        const view = new DataView(head.buffer, head.byteOffset, HEADER);
        const length = view.getUint32(0);
        if (length > MAX_BODY) {
          this.fail("That isn't a Pravio device.");
          return;
        }
        if (this.queue.length < HEADER + length) return;
        const header = this.queue.read(HEADER);
        const body = length > 0 ? this.queue.read(length) : EMPTY;
        const type = header[4];
        const flags = header[5];
        const stream = (header[6] << 8) | header[7];
        if (type === T.PING) {
          // A host can't make the browser pile up answers it does not read.
          if (this.ws.bufferedAmount <= MAX_UNSENT_PONGS) this.send(T.PONG, body);
          continue;
        }
        this.chain = this.chain
          .then(() => this.handle(type, flags, stream, body))
          .catch((error) => console.error('Pravio: message ' + type + ' failed', error));
      }
    }

    async handle(type, flags, stream, body) {
      if (this.ended) return;
      switch (type) {
        case T.IDENTITY: return this.identity(jsonOf(body));
        case T.WELCOME: return this.welcomed(jsonOf(body));
        case T.PAIR_OUTCOME: return this.outcome(jsonOf(body));
        case T.FAREWELL: return this.farewell(jsonOf(body));
        case T.DISPLAYS:
          this.displays = arrayOf(jsonOf(body).displays);
          this.catalogSeen = true;
          return app.catalogChanged(this);
        case T.WINDOWS:
          this.windows = arrayOf(jsonOf(body).windows);
          return app.catalogChanged(this);
        case T.APPS:
          this.apps = arrayOf(jsonOf(body).apps);
          this.catalogComplete = true;
          return app.catalogReady(this);
        case T.THUMBNAIL:
        case T.DISPLAY_THUMBNAIL: return this.preview(type, body);
        case T.APP_ICON: return this.icon(body);
        case T.STREAM_STATE: return player.state(this, stream, jsonOf(body));
        case T.VIDEO_CONFIG: return player.config(this, stream, body);
        case T.VIDEO_FRAME: return player.frame(this, stream, body, (flags & 1) === 1);
        case T.CURSOR_SHAPE: return player.cursorShape(jsonOf(body));
        case T.POINTER: return player.pointer(this, stream, jsonOf(body));
        case T.TEXT_FOCUS: return player.textFocus(jsonOf(body).editing === true);
        case T.CLIPBOARD: return this.clipboard(jsonOf(body));
        default: return undefined;
      }
    }

    async identity(message) {
      if (this.identified) return;
      const name = hostName(this);
      let key, nonce, sig;
      try {
        key = unb64u(message.key || '');
        nonce = unb64u(message.nonce || '');
        sig = unb64u(message.sig || '');
      } catch (error) {
        this.fail(name + " couldn't prove its key.");
        return;
      }
      const fp = await sha256(key);
      let proved = false;
      try {
        proved = sig.length === 64 && await verifyHost(key, sig, cat(LABEL.ownHost, this.nonce, Me.fp));
      } catch (error) {
        proved = false;
      }
      if (this.ended) return;
      if (!proved) {
        this.fail(name + " couldn't prove its key.");
        return;
      }
      const id = hostIDOf(fp);
      if (id !== this.target.id) {
        this.fail(name + ' answered with another key.');
        return;
      }
      const pin = pins.get(id);
      if (pin && pin.fp !== b64u(fp)) {
        this.fail(name + ' has a new key. Forget it and pair again.');
        return;
      }
      this.hostFP = fp;
      this.hostID = id;
      this.identified = true;
      const signature = await Me.sign(cat(LABEL.ownClient, nonce, fp));
      this.send(T.ATTEST, { sig: b64u(signature) });
      this.send(T.GREET, {
        protocol: 2,
        name: text(store.get('name', '')) || deviceName(),
        platform: 'web',
        appVersion: 'web-1',
        codecs: player.codecs,
        features: ['multiStream', 'quality', 'cursor', 'textFocus', 'clipboard'],
      });
    }

    welcomed(message) {
      this.welcome = message;
      if (!this.identified || message.hostID !== this.hostID) {
        this.fail(hostName(this) + " sent an ID that doesn't match its key.");
        return;
      }
      if (message.paired === true) {
        // A host that says it knows us while we hold no pin for it is not taken at its word: ask it to
        // unpair and come back to pair by code, so that only the code makes a pairing.
        if (!pins.get(this.hostID)) {
          this.unpairAndRedial();
          return;
        }
        pins.put(this.hostID, { fp: b64u(this.hostFP), name: text(message.name) || hostName(this) });
        this.state = 'connected';
        app.connected(this);
        return;
      }
      this.state = 'pairing';
      app.pairing(this);
    }

    unpairAndRedial() {
      if (this.unpairAsked) {
        this.fail(hostName(this) + " couldn't prove it knows the code.");
        return;
      }
      console.warn('Pravio: ' + hostName(this) + ' says it is paired but this browser holds no pin; asking it to unpair');
      const ws = this.giveUp();
      try {
        if (ws) ws.send(frame(T.FAREWELL, { reason: 'removed' }));
      } catch (error) {
        // The socket is going anyway.
      }
      if (ws) ws.close();
      setTimeout(() => app.redial(this, { unpairAsked: true }), 300);
    }

    submitCode(code) {
      return (async () => {
        let nonce = EMPTY;
        if (this.welcome && typeof this.welcome.nonce === 'string') nonce = unb64u(this.welcome.nonce);
        const proofs = await pairingProofs(code, nonce, this.hostFP, Me.fp);
        this.pendingProofs = proofs;
        this.send(T.PAIR, { proof: b64u(proofs.client) });
      })();
    }

    outcome(message) {
      if (message.ok !== true) {
        const reason = text(message.reason);
        const words = PAIR_TEXTS[reason] || 'Pairing failed.';
        if (reason === 'wrong') {
          app.pairStatus(this, words);
          return;
        }
        toast(words);
        this.close();
        return;
      }
      let proof = null;
      try {
        proof = unb64u(text(message.proof));
      } catch (error) {
        proof = null;
      }
      if (!this.pendingProofs || !equal(proof, this.pendingProofs.host)) {
        this.fail(hostName(this) + " couldn't prove it knows the code.");
        return;
      }
      this.pendingProofs = null;
      pins.put(this.hostID, { fp: b64u(this.hostFP), name: text(message.name) || hostName(this) });
      this.state = 'connected';
      app.connected(this);
    }

    farewell(message) {
      const reason = text(message.reason);
      const said = text(message.message);
      const name = hostName(this);
      // Only a host that proved its key may erase its pin: a relay that answers for a host ID it does
      // not hold can't make this browser forget the real host.
      if (reason === 'removed' && this.identified) pins.drop(this.hostID);
      this.closedOnPurpose = CHOSEN_ENDS.includes(reason);
      if (reason === 'ended') {
        toast(said || name + ' stopped sharing.', 8000);
        const ws = this.giveUp();
        if (ws) ws.close();
        app.linkClosed(this);
        return;
      }
      const texts = {
        quit: 'Pravio quit on ' + name + '.',
        removed: name + ' removed this browser.',
        disconnected: name + ' disconnected this browser.',
        pairingClosed: name + " isn't taking new devices.",
        version: 'This page is older than that device.',
        busy: name + ' stopped sharing.',
      };
      toast(Object.prototype.hasOwnProperty.call(texts, reason) ? texts[reason] : said || name + ' ended the session.');
    }

    preview(type, body) {
      if (body.length <= 4) return;
      const id = new DataView(body.buffer, body.byteOffset, 4).getUint32(0);
      const map = type === T.THUMBNAIL ? this.thumbs : this.shots;
      const url = URL.createObjectURL(new Blob([body.subarray(4)], { type: 'image/jpeg' }));
      const old = map.get(id);
      if (old) URL.revokeObjectURL(old);
      map.set(id, url);
      app.previewChanged(this, (type === T.THUMBNAIL ? 'w' : 'd') + id, url);
    }

    icon(body) {
      if (body.length < 3) return;
      const n = (body[0] << 8) | body[1];
      if (body.length <= 2 + n) return;
      const id = fromUTF8.decode(body.subarray(2, 2 + n));
      const url = URL.createObjectURL(new Blob([body.subarray(2 + n)], { type: 'image/png' }));
      const old = this.icons.get(id);
      if (old) URL.revokeObjectURL(old);
      this.icons.set(id, url);
      app.catalogChanged(this);
    }

    async clipboard(message) {
      if (typeof message.text !== 'string' || !navigator.clipboard || !navigator.clipboard.writeText) return;
      this.lastClipboard = message.text;
      try {
        await navigator.clipboard.writeText(message.text);
      } catch (error) {
        // The browser keeps its clipboard to itself.
      }
    }

    input(stream, event) {
      this.send(T.INPUT, event, stream);
    }

    // Lets go of the socket so that its late close is not taken for a loss.
    giveUp() {
      const ws = this.ws;
      this.ws = null;
      this.ended = true;
      clearInterval(this.pinger);
      return ws;
    }

    fail(message) {
      this.closedOnPurpose = true;
      toast(message);
      this.close();
    }

    close(reason = 'disconnected') {
      const ws = this.giveUp();
      if (ws) {
        try {
          ws.send(frame(T.FAREWELL, { reason }));
        } catch (error) {
          // Not open yet, or already gone.
        }
        ws.close();
      }
      app.linkClosed(this);
    }

    releasePictures() {
      for (const map of [this.thumbs, this.shots, this.icons]) {
        for (const url of map.values()) URL.revokeObjectURL(url);
        map.clear();
      }
    }
  }

  function arrayOf(value) {
    return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];
  }

  // ---------------------------------------------------------------- the picture

  const player = {
    codecs: ['h264'],
    link: null,
    stream: 0,
    source: null,
    title: '',
    decoder: null,
    configKey: '',
    waitingKey: true,
    ts: 0,
    pending: null,
    drawing: false,
    video: { width: 0, height: 0 },
    live: null,
    inputAllowed: true,
    pendingResolution: null,
    lastAsk: -Infinity,
    resizeTimer: 0,
    cursor: { w: 0, h: 0, hx: 0, hy: 0, on: false, fx: 0.5, fy: 0.5, visible: true, localAt: -Infinity },
    stats: { frames: 0, bytes: 0, shown: 0, t0: 0, text: '', decodeMs: 0, sent: new Map(), last: null },
    infoShown: false,

    async init() {
      let supported = false;
      try {
        const answer = await VideoDecoder.isConfigSupported({ codec: 'avc1.640033', optimizeForLatency: true });
        supported = answer.supported === true;
      } catch (error) {
        supported = false;
      }
      if (!supported) toast("This browser can't decode H.264 video.");
    },

    open(link, source, title) {
      if (this.stream) this.close();
      this.link = link;
      this.source = source;
      this.title = title;
      this.stream = link.nextStream;
      link.nextStream = link.nextStream >= 65535 ? 1 : link.nextStream + 1;
      this.waitingKey = true;
      this.live = null;
      this.stats.t0 = now();
      this.stats.frames = this.stats.bytes = this.stats.shown = 0;
      $('titleText').textContent = hostName(link) + ' › ' + title;
      app.show('stage');
      this.overlay('Starting');
      const body = { source, area: this.area(), fit: source.kind === 'window' ? false : undefined, fps: prefs.fps, quality: prefs.quality };
      if (prefs.resolution !== 0) body.resolution = prefs.resolution;
      link.send(T.OPEN_STREAM, body, this.stream);
      $('picture').focus({ preventScroll: true });
      this.layout();
      if (probing) this.showInfo(true);
    },

    close() {
      if (this.stream && this.link) this.link.send(T.CLOSE_STREAM, null, this.stream);
      this.stop();
    },

    // Ends the stream here without telling the host (a lost link, an ended stream).
    stop() {
      this.stream = 0;
      this.dropDecoder();
      if (this.pending) {
        this.pending.close();
        this.pending = null;
      }
      this.configKey = '';
      this.video = { width: 0, height: 0 };
      const canvas = $('picture');
      const ctx = canvas.getContext('2d');
      if (ctx) ctx.clearRect(0, 0, canvas.width, canvas.height);
      $('cursor').hidden = true;
      this.showInfo(false);
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    },

    dropDecoder() {
      const decoder = this.decoder;
      this.decoder = null;
      if (decoder && decoder.state !== 'closed') {
        try {
          decoder.close();
        } catch (error) {
          // Already closed by its own error.
        }
      }
      this.stats.sent.clear();
    },

    area() {
      const stage = $('stage').getBoundingClientRect();
      return {
        width: Math.max(64, Math.round(stage.width)),
        height: Math.max(64, Math.round(stage.height)),
        scale: Math.min(3, window.devicePixelRatio || 1),
      };
    },

    resized() {
      if (!this.stream) return;
      this.layout();
      clearTimeout(this.resizeTimer);
      this.resizeTimer = setTimeout(() => {
        if (this.stream) this.link.send(T.UPDATE_STREAM, { area: this.area() }, this.stream);
      }, 250);
    },

    setQuality(q) {
      prefs.quality = QUALITIES.includes(q) ? q : 'balanced';
      store.set('quality', prefs.quality);
      if (this.stream) this.link.send(T.UPDATE_STREAM, { quality: prefs.quality }, this.stream);
    },

    setResolution(r) {
      prefs.resolution = Number(r) || 0;
      store.set('resolution', prefs.resolution);
      if (this.stream) {
        this.pendingResolution = prefs.resolution;
        this.link.send(T.UPDATE_STREAM, { resolution: prefs.resolution }, this.stream);
      }
    },

    overlay(words) {
      const box = $('overlay');
      box.textContent = words || '';
      box.hidden = !words;
    },

    mine(link, stream) {
      return this.stream !== 0 && link === this.link && stream === this.stream;
    },

    askKeyframe() {
      if (!this.stream || now() - this.lastAsk < 400) return;
      this.lastAsk = now();
      this.link.send(T.REQUEST_KEYFRAME, null, this.stream);
    },

    state(link, stream, s) {
      if (!this.mine(link, stream)) return;
      const name = hostName(link);
      switch (s.state) {
        case 'live': {
          this.live = s;
          this.overlay(this.decoder ? '' : 'Starting');
          if (typeof s.resolution === 'number') {
            if (this.pendingResolution !== null) {
              if (s.resolution === this.pendingResolution) this.pendingResolution = null;
            } else if (s.resolution !== prefs.resolution) {
              prefs.resolution = s.resolution;
              store.set('resolution', s.resolution);
              showResolution(s.resolution);
            }
          }
          return;
        }
        case 'starting':
          if (s.reason === 'asleep') this.overlay('Waking ' + name + "'s screen… If it's locked, type the password.");
          return;
        case 'waiting':
          this.overlay(s.reason === 'notBroadcasting' ? name + " isn't sharing its screen" : 'Waiting');
          return;
        case 'ended': {
          const texts = {
            windowClosed: 'The window closed.',
            displayRemoved: 'The screen went away.',
            permission: name + ' may not record its screen.',
            notFound: "That isn't there any more.",
            tooMany: 'Too many streams at once.',
          };
          if (s.reason !== 'closed') toast(Object.prototype.hasOwnProperty.call(texts, s.reason) ? texts[s.reason] : 'The stream ended.');
          this.stream = 0;
          app.backToCatalog();
          return;
        }
        default:
      }
    },

    config(link, stream, bytes) {
      if (!this.mine(link, stream)) return;
      const key = b64u(bytes);
      if (key === this.configKey && this.decoder) return;
      this.configKey = key;
      const config = parseVideoConfig(bytes);
      if (!config) return;
      if (config.codec !== 2) {
        this.dropDecoder();
        this.overlay("This browser can't show that video.");
        return;
      }
      const avc = avcDescription(config);
      if (!avc) return;
      this.dropDecoder();
      this.video = { width: config.width, height: config.height };
      const canvas = $('picture');
      canvas.width = Math.max(1, config.width);
      canvas.height = Math.max(1, config.height);
      this.layout();
      const decoder = new VideoDecoder({
        output: (picture) => this.show(decoder, picture),
        error: (error) => {
          console.error('Pravio: decoder', error);
          if (this.decoder !== decoder) return;
          this.decoder = null;
          this.configKey = '';
          this.waitingKey = true;
          this.askKeyframe();
        },
      });
      try {
        decoder.configure({
          codec: avc.codec, description: avc.description, optimizeForLatency: true,
          codedWidth: config.width, codedHeight: config.height,
        });
      } catch (error) {
        console.error('Pravio: decoder refused the configuration', error);
        this.configKey = '';
        this.waitingKey = true;
        this.askKeyframe();
        return;
      }
      this.decoder = decoder;
      this.waitingKey = true;
    },

    frame(link, stream, bytes, key) {
      if (!this.mine(link, stream)) return;
      if (!this.decoder || this.decoder.state !== 'configured') {
        this.waitingKey = true;
        return;
      }
      if (this.waitingKey) {
        if (!key) {
          this.askKeyframe();
          return;
        }
        this.waitingKey = false;
      }
      this.stats.frames += 1;
      this.stats.bytes += bytes.length;
      this.ts += 16667;
      this.stats.sent.set(this.ts, now());
      if (this.stats.sent.size > 120) this.stats.sent.delete(this.stats.sent.keys().next().value);
      try {
        this.decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: this.ts, data: bytes }));
      } catch (error) {
        console.error('Pravio: frame refused', error);
        this.waitingKey = true;
        this.askKeyframe();
      }
    },

    show(decoder, picture) {
      if (decoder !== this.decoder) {
        picture.close();
        return;
      }
      const sent = this.stats.sent.get(picture.timestamp);
      if (sent !== undefined) {
        const ms = now() - sent;
        this.stats.decodeMs = this.stats.decodeMs === 0 ? ms : 0.9 * this.stats.decodeMs + 0.1 * ms;
        this.stats.sent.delete(picture.timestamp);
      }
      if (probe.watch) probe.look(picture);
      if (this.pending) this.pending.close();
      this.pending = picture;
      if (this.drawing) return;
      this.drawing = true;
      requestAnimationFrame(() => this.draw());
    },

    draw() {
      this.drawing = false;
      const picture = this.pending;
      this.pending = null;
      if (!picture) return;
      if (!this.stream) {
        picture.close();
        return;
      }
      const canvas = $('picture');
      if (canvas.width !== picture.displayWidth || canvas.height !== picture.displayHeight) {
        canvas.width = picture.displayWidth;
        canvas.height = picture.displayHeight;
        this.layout();
      }
      canvas.getContext('2d').drawImage(picture, 0, 0);
      picture.close();
      this.stats.shown += 1;
      if (!$('overlay').hidden && this.live) this.overlay('');
      this.updateStats();
    },

    updateStats() {
      const s = this.stats;
      const t = now();
      const span = t - s.t0;
      if (span < 1000) return;
      const seconds = span / 1000;
      const fps = s.shown / seconds;
      const received = s.frames / seconds;
      const mbps = (s.bytes * 8) / seconds / 1e6;
      const perFrame = s.frames ? Math.round(s.bytes / s.frames) : 0;
      const canvas = $('picture');
      const width = this.video.width || canvas.width;
      const height = this.video.height || canvas.height;
      const quality = (this.live && this.live.quality) || prefs.quality;
      const codec = (this.link && this.link.welcome && text(this.link.welcome.codec)) || '';
      s.text = width + '×' + height + '  ' + fps.toFixed(0) + ' fps shown, ' + received.toFixed(0) + ' received\n' +
        mbps.toFixed(1) + ' Mbps  ' + quality + '  ' + codec + '\n' +
        'decode ' + s.decodeMs.toFixed(1) + ' ms  ' + perFrame + ' B/frame';
      s.last = { fps, received, mbps, decodeMs: s.decodeMs, bytesPerFrame: perFrame, width, height };
      s.frames = s.bytes = s.shown = 0;
      s.t0 = t;
      if (this.infoShown) $('info').textContent = s.text;
    },

    showInfo(on) {
      this.infoShown = on;
      $('info').hidden = !on;
      $('stats').classList.toggle('on', on);
      if (on) $('info').textContent = this.stats.text || '…';
    },

    layout() {
      const stage = $('stage').getBoundingClientRect();
      const canvas = $('picture');
      const w = this.video.width || canvas.width || 16;
      const h = this.video.height || canvas.height || 9;
      const k = Math.min(stage.width / w, stage.height / h);
      const shownW = w * k;
      const shownH = h * k;
      canvas.style.width = shownW + 'px';
      canvas.style.height = shownH + 'px';
      canvas.style.left = (stage.width - shownW) / 2 + 'px';
      canvas.style.top = (stage.height - shownH) / 2 + 'px';
      this.placeCursor();
    },

    cursorShape(s) {
      if (typeof s.png !== 'string') return;
      const c = this.cursor;
      c.w = Number(s.width) || 0;
      c.h = Number(s.height) || 0;
      c.hx = Number(s.hotX) || 0;
      c.hy = Number(s.hotY) || 0;
      c.on = true;
      const image = $('cursor');
      image.src = 'data:image/png;base64,' + s.png.replace(/[^A-Za-z0-9+/=]/g, '');
      image.style.width = c.w + 'px';
      image.style.height = c.h + 'px';
      $('stage').classList.add('hostCursor');
      this.placeCursor();
    },

    pointer(link, stream, p) {
      if (!this.mine(link, stream)) return;
      probe.pointer(p);
      const c = this.cursor;
      c.visible = p.visible !== false;
      if (now() - c.localAt < 300) {
        this.placeCursor();
        return;
      }
      if (typeof p.x === 'number' && typeof p.y === 'number') {
        c.fx = p.x;
        c.fy = p.y;
      }
      this.placeCursor();
    },

    localPointer(fx, fy) {
      const c = this.cursor;
      c.fx = fx;
      c.fy = fy;
      c.localAt = now();
      c.visible = true;
      this.placeCursor();
    },

    placeCursor() {
      const image = $('cursor');
      const c = this.cursor;
      if (!c.on || !this.stream || !c.visible) {
        image.hidden = true;
        return;
      }
      const canvas = $('picture');
      const left = parseFloat(canvas.style.left) || 0;
      const top = parseFloat(canvas.style.top) || 0;
      const width = parseFloat(canvas.style.width) || 0;
      const height = parseFloat(canvas.style.height) || 0;
      image.style.left = left + c.fx * width - c.hx + 'px';
      image.style.top = top + c.fy * height - c.hy + 'px';
      image.hidden = false;
    },

    textFocus(editing) {
      $('keyboard').classList.toggle('on', editing);
    },
  };

  // ---------------------------------------------------------------- input

  const input = {
    lastMove: null,
    moveQueued: false,
    scrolling: false,
    scrollEnd: 0,
    touches: new Map(),
    touchMode: null,
    touchStart: null,
    held: new Set(),
    pasting: null,

    active() {
      return !!(player.link && player.stream && !$('stage').hidden && player.live &&
        player.live.state === 'live' && player.inputAllowed !== false);
    },

    send(event) {
      if (this.active()) player.link.input(player.stream, event);
    },

    hostPlatform() {
      return (player.link && player.link.welcome && text(player.link.welcome.platform)) || '';
    },

    features() {
      const features = player.link && player.link.welcome && player.link.welcome.features;
      return Array.isArray(features) ? features : [];
    },

    swapping() {
      return swapsFor(this.hostPlatform(), clientIsMac);
    },

    mods(event) {
      return modsOf(event, this.swapping());
    },

    shown() {
      return $('picture').getBoundingClientRect();
    },

    at(event) {
      const box = this.shown();
      if (box.width <= 0 || box.height <= 0) return null;
      const clamp = (v) => Math.min(1, Math.max(0, v));
      return { x: clamp((event.clientX - box.left) / box.width), y: clamp((event.clientY - box.top) / box.height) };
    },

    move(position) {
      this.lastMove = position;
      player.localPointer(position.x, position.y);
      if (this.moveQueued) return;
      this.moveQueued = true;
      requestAnimationFrame(() => {
        this.moveQueued = false;
        if (this.lastMove) this.send({ t: 'move', x: this.lastMove.x, y: this.lastMove.y });
      });
    },

    flushMove() {
      if (this.moveQueued && this.lastMove) this.send({ t: 'move', x: this.lastMove.x, y: this.lastMove.y });
    },

    tap(usage, mods = 0) {
      this.send({ t: 'key', usage, down: true, mods });
      this.send({ t: 'key', usage, down: false, mods });
    },

    key(event, down) {
      if (!this.active()) return;
      const target = event.target;
      const typer = $('typer');
      if (target === typer && down && event.key && [...event.key].length === 1 && !event.metaKey && !event.ctrlKey) return;
      if (target !== typer && target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' ||
        target.tagName === 'SELECT' || target.isContentEditable) && target.id !== 'picture') return;
      let usage = HID[event.code];
      if (usage === undefined) {
        if (down && event.key && [...event.key].length === 1) {
          event.preventDefault();
          this.send({ t: 'text', text: event.key });
        }
        return;
      }
      if (this.swapping() && SWAP[usage]) usage = SWAP[usage];
      event.preventDefault();
      event.stopImmediatePropagation();
      const mods = this.mods(event);
      const pasteBit = this.hostPlatform() === 'macos' ? 8 : 2;
      if (down && usage === 25 && (mods & pasteBit) && this.features().includes('clipboard')) {
        this.held.add(usage);
        // Keys that follow wait for the clipboard, so the host never sees V let go before it went down.
        this.queued(() => this.paste().then(() => this.send({ t: 'key', usage, down: true, mods })));
        return;
      }
      if (down) this.held.add(usage);
      else this.held.delete(usage);
      this.sendKey({ t: 'key', usage, down, mods });
    },

    sendKey(event) {
      if (this.pasting) this.queued(() => this.send(event));
      else this.send(event);
    },

    // Runs `work` after every key still waiting on a clipboard read.
    queued(work) {
      const next = (this.pasting || Promise.resolve()).then(work)
        .catch((error) => console.error('Pravio: key after paste', error));
      this.pasting = next;
      next.then(() => {
        if (this.pasting === next) this.pasting = null;
      });
    },

    async paste() {
      const link = player.link;
      const stream = player.stream;
      try {
        const clip = await navigator.clipboard.readText();
        if (clip && clip !== link.lastClipboard && link === player.link && stream === player.stream) {
          link.send(T.CLIPBOARD, { text: clip });
        }
      } catch (error) {
        // Refused or unsupported: the keys still go.
      }
    },

    releaseAll() {
      for (const usage of this.held) this.sendKey({ t: 'key', usage, down: false, mods: 0 });
      this.held.clear();
    },

    wheel(event) {
      event.preventDefault();
      const position = this.at(event);
      if (!position) return;
      const box = this.shown();
      const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? box.height : 1;
      if (!this.scrolling) {
        this.scrolling = true;
        this.send({ t: 'scroll', x: position.x, y: position.y, dx: 0, dy: 0, phase: 'began' });
      }
      this.send({
        t: 'scroll', x: position.x, y: position.y,
        dx: (-event.deltaX * unit) / box.width, dy: (-event.deltaY * unit) / box.height, phase: 'changed',
      });
      clearTimeout(this.scrollEnd);
      this.scrollEnd = setTimeout(() => {
        this.scrolling = false;
        this.send({ t: 'scroll', x: position.x, y: position.y, dx: 0, dy: 0, phase: 'ended' });
      }, 120);
    },

    centroid() {
      let x = 0;
      let y = 0;
      for (const point of this.touches.values()) {
        x += point.x;
        y += point.y;
      }
      const n = Math.max(1, this.touches.size);
      return { x: x / n, y: y / n };
    },

    pictureAt(client) {
      const position = this.at({ clientX: client.x, clientY: client.y });
      return position || { x: 0.5, y: 0.5 };
    },

    touchDown(event) {
      const point = { x: event.clientX, y: event.clientY };
      this.touches.set(event.pointerId, point);
      if (this.touches.size === 1) {
        const position = this.at(event);
        if (!position) return;
        this.touchStart = { position, time: now(), point };
        this.touchMode = 'pending';
        this.move(position);
        return;
      }
      if (this.touchMode === 'drag' && this.lastMove) this.send({ t: 'up', b: 0, x: this.lastMove.x, y: this.lastMove.y });
      this.touchMode = 'scroll';
      const at = this.pictureAt(this.centroid());
      this.send({ t: 'scroll', x: at.x, y: at.y, dx: 0, dy: 0, phase: 'began' });
    },

    touchMove(event) {
      if (!this.touches.has(event.pointerId)) return;
      if (this.touchMode === 'scroll') {
        const before = this.centroid();
        this.touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
        const after = this.centroid();
        const box = this.shown();
        if (box.width <= 0 || box.height <= 0) return;
        const at = this.pictureAt(after);
        this.send({
          t: 'scroll', x: at.x, y: at.y, dx: (after.x - before.x) / box.width, dy: (after.y - before.y) / box.height,
          phase: 'changed',
        });
        return;
      }
      this.touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
      const position = this.at(event);
      if (!position || !this.touchStart) return;
      if (this.touchMode === 'pending') {
        const dx = event.clientX - this.touchStart.point.x;
        const dy = event.clientY - this.touchStart.point.y;
        if (Math.hypot(dx, dy) > 8) {
          this.touchMode = now() - this.touchStart.time > 350 ? 'drag' : 'hover';
          if (this.touchMode === 'drag') {
            const start = this.touchStart.position;
            this.send({ t: 'down', b: 0, x: start.x, y: start.y });
          }
        }
      }
      this.move(position);
    },

    touchUp(event) {
      if (!this.touches.has(event.pointerId)) return;
      this.touches.delete(event.pointerId);
      const position = this.at(event) || this.lastMove;
      if (this.touchMode === 'scroll') {
        if (this.touches.size === 0) {
          const at = position || { x: 0.5, y: 0.5 };
          this.send({ t: 'scroll', x: at.x, y: at.y, dx: 0, dy: 0, phase: 'ended' });
          this.touchMode = null;
        }
        return;
      }
      if (this.touchMode === 'pending' && position && this.touchStart) {
        this.flushMove();
        const b = now() - this.touchStart.time > 550 ? 1 : 0;
        this.send({ t: 'down', b, x: position.x, y: position.y });
        this.send({ t: 'up', b, x: position.x, y: position.y });
      } else if (this.touchMode === 'drag' && position) {
        this.flushMove();
        this.send({ t: 'up', b: 0, x: position.x, y: position.y });
      }
      this.touchMode = null;
    },

    bind() {
      const canvas = $('picture');
      const typer = $('typer');
      canvas.addEventListener('pointermove', (event) => {
        if (event.pointerType === 'touch') {
          event.preventDefault();
          this.touchMove(event);
          return;
        }
        const position = this.at(event);
        if (position) this.move(position);
      });
      canvas.addEventListener('pointerdown', (event) => {
        if (event.pointerType === 'touch') {
          event.preventDefault();
          canvas.setPointerCapture(event.pointerId);
          this.touchDown(event);
          return;
        }
        canvas.focus({ preventScroll: true });
        canvas.setPointerCapture(event.pointerId);
        const position = this.at(event);
        if (!position) return;
        this.lastMove = position;
        this.flushMove();
        this.send({ t: 'down', b: buttonOf(event.button), x: position.x, y: position.y });
        event.preventDefault();
      });
      const up = (event) => {
        if (event.pointerType === 'touch') {
          event.preventDefault();
          this.touchUp(event);
          return;
        }
        const position = this.at(event);
        if (!position) return;
        this.lastMove = position;
        this.flushMove();
        this.send({ t: 'up', b: buttonOf(event.button), x: position.x, y: position.y });
      };
      canvas.addEventListener('pointerup', up);
      canvas.addEventListener('pointercancel', up);
      canvas.addEventListener('contextmenu', (event) => event.preventDefault());
      canvas.addEventListener('pointerleave', () => { $('cursor').hidden = true; });
      canvas.addEventListener('wheel', (event) => this.wheel(event), { passive: false });
      document.addEventListener('keydown', (event) => this.key(event, true), true);
      document.addEventListener('keyup', (event) => this.key(event, false), true);
      window.addEventListener('blur', () => this.releaseAll());
      $('keyboard').addEventListener('click', () => {
        if (document.activeElement === typer) typer.blur();
        else typer.focus({ preventScroll: true });
      });
      typer.addEventListener('beforeinput', (event) => {
        if (!this.active()) return;
        if (event.inputType === 'deleteContentBackward') {
          event.preventDefault();
          this.tap(42);
        } else if (event.inputType === 'insertLineBreak' || event.inputType === 'insertParagraph') {
          event.preventDefault();
          this.tap(40);
        }
      });
      typer.addEventListener('input', () => {
        const typed = typer.value;
        typer.value = '';
        if (typed) this.send({ t: 'text', text: typed });
      });
      // Extensions that take one-letter shortcuts leave editable elements alone.
      if (typeof EditContext === 'function' && navigator.maxTouchPoints === 0 && matchMedia('(any-pointer: fine)').matches) {
        try {
          canvas.editContext = new EditContext();
        } catch (error) {
          // Not offered for canvases here.
        }
      }
    },
  };

  // ---------------------------------------------------------------- the latency probe

  const probe = {
    waiter: null,
    watch: null,
    canvas: null,

    pointer(p) {
      const w = this.waiter;
      if (w && Math.abs(p.x - w.x) <= 0.003 && Math.abs(p.y - w.y) <= 0.003) {
        this.waiter = null;
        w.done(now() - w.t0);
      }
    },

    pixels(picture, w = 192) {
      const h = Math.max(2, Math.round((picture.displayHeight * w) / picture.displayWidth));
      if (!this.canvas || this.canvas.width !== w || this.canvas.height !== h) this.canvas = new OffscreenCanvas(w, h);
      const ctx = this.canvas.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(picture, 0, 0, w, h);
      return { w, h, data: ctx.getImageData(0, 0, w, h).data };
    },

    look(picture) {
      const watch = this.watch;
      if (!watch) return;
      if (watch.once) {
        const once = watch.once;
        this.watch = null;
        once(picture);
        return;
      }
      const { w, h, data } = this.pixels(picture);
      const row = Math.min(h - 1, Math.round(watch.y * h));
      const column = Math.min(w - 1, Math.round(watch.x * w));
      const at = (row * w + column) * 4;
      watch.color = [data[at], data[at + 1], data[at + 2]];
      const waiter = watch.waiter;
      if (waiter) {
        const d = Math.abs(watch.color[0] - waiter.before[0]) + Math.abs(watch.color[1] - waiter.before[1]) +
          Math.abs(watch.color[2] - waiter.before[2]);
        if (d > 120) {
          watch.waiter = null;
          waiter.done(now() - waiter.t0);
        }
      }
    },

    timed(start, ms = 2000) {
      return new Promise((resolve) => {
        let settled = false;
        const timer = setTimeout(() => { settled = true; resolve(undefined); }, ms);
        start((value) => {
          if (settled) return;
          clearTimeout(timer);
          resolve(value);
        });
      });
    },

    sendOn(type, body) {
      if (player.link && player.stream) player.link.send(type, body, player.stream);
    },

    async cursorLatency(n = 20, spots = [[0.62, 0.86], [0.82, 0.86]]) {
      const times = [];
      let misses = 0;
      for (let k = 0; k < n; k += 1) {
        const [x, y] = spots[k % spots.length];
        const value = await this.timed((done) => {
          this.waiter = { x, y, t0: now(), done };
          this.sendOn(T.INPUT, { t: 'move', x, y });
        });
        if (value === undefined) misses += 1;
        else times.push(value);
        await sleep(250);
      }
      this.waiter = null;
      return summary(times, misses);
    },

    findSquare() {
      return this.timed((done) => {
        this.watch = {
          x: 0.5, y: 0.5, color: null, waiter: null,
          once: (picture) => {
            const { w, h, data } = this.pixels(picture, 192);
            const columns = [];
            const rows = [];
            for (let row = 0; row < h; row += 1) {
              for (let column = 0; column < w; column += 1) {
                const i = (row * w + column) * 4;
                const r = data[i];
                const g = data[i + 1];
                const b = data[i + 2];
                if ((r > 200 && g < 70 && b > 200) || (r < 70 && g > 200 && b < 70)) {
                  columns.push(column);
                  rows.push(row);
                }
              }
            }
            if (columns.length <= 10) {
              done(null);
              return;
            }
            columns.sort((a, b) => a - b);
            rows.sort((a, b) => a - b);
            done({ x: columns[columns.length >> 1] / w, y: rows[rows.length >> 1] / h });
          },
        };
        this.sendOn(T.REQUEST_KEYFRAME, null);
      }, 3000).then((spot) => {
        if (this.watch && this.watch.once) this.watch = null;
        return spot || null;
      });
    },

    async keyLatency(n = 20) {
      const spot = await this.findSquare();
      if (!spot) return { n: 0, misses: 0, error: 'no square' };
      this.watch = { x: spot.x, y: spot.y, color: null, waiter: null };
      this.sendOn(T.REQUEST_KEYFRAME, null);
      await sleep(400);
      const times = [];
      let misses = 0;
      for (let k = 0; k < n && this.watch && this.watch.color; k += 1) {
        const watch = this.watch;
        const value = await this.timed((done) => {
          watch.waiter = { before: watch.color.slice(), t0: now(), done };
          this.sendOn(T.INPUT, { t: 'text', text: 'x' });
        });
        watch.waiter = null;
        if (value === undefined) misses += 1;
        else times.push(value);
        await sleep(300);
      }
      this.watch = null;
      return summary(times, misses);
    },

    stats() {
      return Object.assign({}, player.stats.last, {
        hostCursor: player.cursor.on,
        features: (player.link && player.link.welcome && player.link.welcome.features) || null,
        live: player.live,
      });
    },
  };

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // ---------------------------------------------------------------- the pages

  const PAGES = ['home', 'pair', 'catalog', 'stage'];

  const app = {
    links: new Map(),
    hosts: [],
    current: null,
    page: 'home',
    refreshTimer: 0,

    async start() {
      try {
        if (!window.isSecureContext || !window.crypto || !crypto.subtle) {
          this.hint('Open this page over https.');
          return;
        }
        if (typeof VideoDecoder !== 'function') {
          this.hint("This browser can't show Pravio video. Use a current Safari, Chrome, Edge or Firefox.");
          return;
        }
        await Me.load();
        player.init();
        const quality = $('quality');
        const resolution = $('resolution');
        quality.value = prefs.quality;
        showResolution(prefs.resolution);
        quality.addEventListener('change', () => player.setQuality(quality.value));
        resolution.addEventListener('change', () => player.setResolution(resolution.value));
        $('back').addEventListener('click', () => this.back());
        $('full').addEventListener('click', () => this.fullscreen());
        $('stats').addEventListener('click', () => player.showInfo(!player.infoShown));
        $('search').addEventListener('click', () => {
          $('tips').hidden = false;
          this.refresh();
        });
        $('disconnect').addEventListener('click', () => {
          const link = this.current;
          if (link) link.close('disconnected');
        });
        $('forget').addEventListener('click', () => {
          const link = this.current;
          if (!link) return;
          pins.drop(link.hostID || link.target.id);
          link.close('removed');
        });
        this.bindCode();
        window.addEventListener('resize', () => player.resized());
        document.addEventListener('fullscreenchange', () => setTimeout(() => player.resized(), 50));
        input.bind();
        this.show('home');
        this.refresh();
        this.refreshTimer = setInterval(() => {
          if (this.page === 'home') this.refresh();
        }, 3000);
        document.addEventListener('visibilitychange', () => {
          if (document.visibilityState === 'visible' && this.page === 'home') this.refresh();
        });
      } catch (error) {
        console.error('Pravio: start failed', error);
        toast((error && error.message) || String(error));
      }
    },

    hint(words) {
      $('hosts').replaceChildren(el('p', { class: 'hint' }, words));
    },

    bindCode() {
      const field = $('code');
      let submitted = '';
      field.addEventListener('input', () => {
        const digits = field.value.replace(/\D/g, '').slice(0, 8);
        const shown = digits.length > 4 ? digits.slice(0, 4) + ' ' + digits.slice(4) : digits;
        if (field.value !== shown) field.value = shown;
        if (digits.length < 8) {
          submitted = '';
          return;
        }
        const link = this.current;
        if (!link || link.state !== 'pairing' || submitted === digits) return;
        submitted = digits;
        $('pairStatus').textContent = 'Checking';
        link.submitCode(digits).catch((error) => {
          console.error('Pravio: pairing proofs', error);
          $('pairStatus').textContent = 'Pairing failed.';
        });
      });
      field.addEventListener('focus', () => { submitted = ''; });
      this.resetCode = () => { submitted = ''; };
    },

    async refresh() {
      let hosts = [];
      try {
        const answer = await fetch('/api/hosts', { cache: 'no-store' });
        const list = await answer.json();
        hosts = arrayOf(list && list.hosts).filter((h) => typeof h.id === 'string');
      } catch (error) {
        hosts = [];
      }
      this.hosts = hosts;
      this.renderHosts();
    },

    renderHosts() {
      const list = $('hosts');
      const hosts = this.hosts;
      list.dataset.count = hosts.length <= 1 ? '1' : hosts.length === 2 ? '2' : 'many';
      const connected = hosts.find((h) => {
        const link = this.links.get(h.id);
        return link && link.state === 'connected' && link.ws;
      });
      const source = connected || (hosts.length === 1 ? hosts[0] : null);
      $('homeFrom').replaceChildren(svg(source ? glyphFor(source.os) : 'mac'));
      $('homeFromLabel').textContent = source ? text(source.name) : 'Mac, iPhone, iPad, Kelvo';
      $('homeTo').replaceChildren(svg('screen'));
      $('homeArrow').classList.toggle('live', !!(source && connected === source));
      list.replaceChildren(...hosts.map((host) => {
        const link = this.links.get(host.id);
        let chip = el('span', { class: 'badge' }, pins.get(host.id) ? 'Paired' : 'Unpaired');
        if (link && link.ws && link.state === 'connected' && link.ws.readyState === WebSocket.OPEN) {
          chip = el('span', { class: 'badge ok' }, 'Connected');
        } else if (link && link.ws) {
          chip = el('span', { class: 'badge wait' }, 'Connecting');
        }
        return el('button', { class: 'row deviceCard', type: 'button', 'data-id': host.id, onclick: () => this.openHost(host) },
          el('span', { class: 'glyph' }, svg(glyphFor(host.os))),
          el('span', { class: 'name' }, text(host.name)),
          chip);
      }));
    },

    openHost(host) {
      const existing = this.links.get(host.id);
      if (existing && existing.ws) {
        this.current = existing;
        $('titleText').textContent = hostName(existing);
        if (existing.state === 'connected') {
          this.show('catalog');
          this.renderCatalog(existing);
        } else if (existing.state === 'pairing') {
          this.pairing(existing);
        } else {
          this.showConnecting();
        }
        return;
      }
      const link = new Link(host);
      this.links.set(host.id, link);
      this.current = link;
      $('titleText').textContent = hostName(link);
      this.showConnecting();
      link.connect();
    },

    showConnecting() {
      this.show('catalog');
      $('screens').replaceChildren(el('p', { class: 'hint' }, 'Connecting'));
      $('windows').replaceChildren();
      $('windowsTitle').hidden = true;
    },

    pairing(link) {
      if (link !== this.current) return;
      $('titleText').textContent = hostName(link);
      $('pairTitle').textContent = 'Enter the code ' + hostName(link) + ' shows';
      $('pairFrom').replaceChildren(svg(glyphFor(link.target.os)));
      $('pairTo').replaceChildren(svg('screen'));
      $('pairStatus').textContent = '';
      $('code').value = '';
      if (this.resetCode) this.resetCode();
      this.show('pair');
      setTimeout(() => $('code').focus(), 50);
    },

    pairStatus(link, words) {
      if (link !== this.current) return;
      $('pairStatus').textContent = words;
      if (this.resetCode) this.resetCode();
    },

    connected(link) {
      link.retryUntil = 0;
      if (link.reopen) {
        const { source, title } = link.reopen;
        link.reopen = null;
        this.current = link;
        this.openSource(link, source, title);
        return;
      }
      if (link !== this.current) {
        if (this.page === 'home') this.renderHosts();
        return;
      }
      if (player.link === link && player.stream) return;
      $('titleText').textContent = hostName(link);
      this.show('catalog');
      this.renderCatalog(link);
    },

    onlyScreen(link) {
      return link.catalogComplete && link.displays.length === 1 && link.windows.length === 0 && link.apps.length === 0;
    },

    catalogReady(link) {
      this.catalogChanged(link);
      if (link === this.current && link.state === 'connected' && this.page === 'catalog' && this.onlyScreen(link)) {
        const display = link.displays[0];
        this.openSource(link, { kind: 'display', display: display.id }, text(display.name), display);
      }
    },

    catalogChanged(link) {
      if (link !== this.current || this.page !== 'catalog' || link.state !== 'connected') return;
      this.renderCatalog(link);
    },

    renderCatalog(link) {
      const screens = $('screens');
      if (link.displays.length === 0) {
        screens.replaceChildren(el('p', { class: 'hint' }, link.catalogSeen ? 'No screens' : 'Connecting'));
      } else {
        screens.replaceChildren(...link.displays.map((d) => this.tile(
          'd' + d.id, link.shots.get(d.id), svg(d.kind === 'device' ? 'phone' : 'mac'), text(d.name),
          (Number(d.width) || 0) + ' × ' + (Number(d.height) || 0),
          () => this.openSource(link, { kind: 'display', display: d.id }, text(d.name), d))));
      }
      const windows = $('windows');
      $('windowsTitle').hidden = link.windows.length === 0;
      windows.replaceChildren(...link.windows.map((w) => {
        const name = text(w.title) || text(w.appName);
        const iconURL = link.icons.get(text(w.appID));
        const glyph = iconURL ? el('img', { src: iconURL, alt: '' }) : svg('mac');
        return this.tile('w' + w.id, link.thumbs.get(w.id), glyph, name, text(w.appName),
          () => this.openSource(link, { kind: 'window', window: w.id }, name, w));
      }));
    },

    tile(previewID, url, glyph, name, sub, open) {
      const thumb = el('div', { class: 'thumb', 'data-preview': previewID });
      if (url) thumb.append(el('img', { src: url, alt: '' }));
      return el('button', { class: 'card tile', type: 'button', onclick: open },
        thumb,
        el('span', { class: 'row' }, el('span', { class: 'glyph' }, glyph), el('span', { class: 'name' }, name),
          el('span', { class: 'sub' }, sub)));
    },

    previewChanged(link, id, url) {
      if (link !== this.current) return;
      const thumb = document.querySelector('.thumb[data-preview="' + id + '"]');
      if (!thumb) return;
      const image = new Image();
      image.alt = '';
      image.onload = () => {
        if (thumb.isConnected) thumb.replaceChildren(image);
      };
      image.src = url;
    },

    openSource(link, source, title, info) {
      player.inputAllowed = !(source.kind === 'display' && info && info.input === false);
      player.open(link, source, title);
    },

    backToCatalog() {
      const link = this.current;
      if (!link) {
        this.back();
        return;
      }
      player.close();
      if (link.state === 'connected' && !this.onlyScreen(link)) {
        $('titleText').textContent = hostName(link);
        this.show('catalog');
        this.renderCatalog(link);
        return;
      }
      this.goHome();
    },

    back() {
      const link = this.current;
      if (this.page === 'stage') {
        // Leaving a picture that waits for its host to come back: the retry must not bring it back.
        if (link) link.reopen = null;
        player.close();
        if (link && link.state === 'connected' && !this.onlyScreen(link)) {
          $('titleText').textContent = hostName(link);
          this.show('catalog');
          this.renderCatalog(link);
          return;
        }
      }
      if (link && link.state === 'pairing') link.close('disconnected');
      this.goHome();
    },

    goHome() {
      this.current = null;
      $('titleText').textContent = 'Pravio';
      this.show('home');
      this.refresh();
    },

    fullscreen() {
      if (document.fullscreenElement) {
        document.exitFullscreen().catch(() => {});
        return;
      }
      $('stage').requestFullscreen({ navigationUI: 'hide' })
        .then(() => (navigator.keyboard && navigator.keyboard.lock ? navigator.keyboard.lock() : undefined))
        .catch(() => {});
    },

    linkClosed(link) {
      if (this.links.get(link.target.id) === link) this.links.delete(link.target.id);
      link.releasePictures();
      if (player.link === link) {
        player.stop();
        player.link = null;
      }
      if (this.current === link) this.goHome();
      else if (this.page === 'home') this.renderHosts();
    },

    linkLost(link) {
      clearInterval(link.pinger);
      if (link.closedOnPurpose) {
        link.ended = true;
        this.linkClosed(link);
        return;
      }
      link.ended = true;
      if (player.link === link && player.stream) {
        link.reopen = { source: player.source, title: player.title };
        player.stop();
        player.overlay('Reconnecting');
      }
      if (!link.retryUntil) link.retryUntil = now() + 30000;
      if (now() > link.retryUntil) {
        toast('Lost ' + hostName(link) + '.');
        this.linkClosed(link);
        return;
      }
      setTimeout(() => this.redial(link, { retryUntil: link.retryUntil, reopen: link.reopen }), 1000);
    },

    // A fresh link in place of one that is gone, for the same host.
    redial(old, carry) {
      if (this.links.get(old.target.id) !== old) return;
      const fresh = new Link(old.target);
      Object.assign(fresh, carry);
      this.links.set(old.target.id, fresh);
      if (this.current === old) this.current = fresh;
      if (player.link === old) player.link = null;
      old.releasePictures();
      fresh.connect();
    },

    show(page) {
      this.page = page;
      for (const name of PAGES) $(name).hidden = name !== page;
      $('back').hidden = page === 'home';
      $('full').hidden = page !== 'stage';
      $('stats').hidden = page !== 'stage';
      $('keyboard').hidden = page !== 'stage' || !touchFirst;
      $('disconnect').hidden = page !== 'catalog';
      $('forget').hidden = page !== 'catalog';
      if (page !== 'home') $('tips').hidden = true;
    },
  };

  if (probing) {
    Object.defineProperty(window, '__pravioProbe', { value: probe, configurable: true });
  }
  app.start();
})();
