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

