// SPDX-License-Identifier: MIT
// The front panel: the instrument's state as the server says it, and what
// the person does sent back over one WebSocket.
'use strict';

const $ = (id) => document.getElementById(id);
const token = new URLSearchParams(location.search).get('token') || '';
let socket = null;
let state = null;
let nextId = 1;
let knobPending = 0;   // steps turned while a turn is on its way
let knobBusy = false;
let sweep = null;

function mhz(hz) {
  return (hz / 1e6).toFixed(6).replace(/0{1,3}$/, '');
}

// false when there is no connection to send it on.
function send(message) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return false;
  message.id = nextId++;
  socket.send(JSON.stringify(message));
  return true;
}

function say(text) {
  $('message').textContent = text || '';
}

// The steps the knob offers: the chip's own, the tuner's, then 1-2-5 up
// to 100 MHz; the tuner's chosen first, else 1 MHz.
function fillSteps(finest, chosen) {
  const select = $('step');
  if (select.dataset.finest === String(finest)) return;
  select.dataset.finest = String(finest);
  select.textContent = '';
  const steps = [finest];
  if (chosen && chosen > finest) steps.push(chosen);
  for (let decade = 1000; decade <= 100e6; decade *= 10) {
    for (const m of [1, 2, 5]) {
      const s = m * decade;
      if (s > finest && s <= 100e6 && s !== chosen) steps.push(s);
    }
  }
  for (const s of steps) {
    const o = document.createElement('option');
    o.value = String(s);
    o.textContent = s >= 1e6 ? s / 1e6 + ' MHz' : s >= 1e3 ? s / 1e3 + ' kHz' : s + ' Hz';
    select.appendChild(o);
  }
  steps.sort((a, b) => a - b);
  select.value = String(chosen || steps.find((s) => s >= 1e6) || finest);
}

function showState(s) {
  state = s;
  $('chip').textContent = `${s.label} at 0x${s.address.toString(16).toUpperCase()} (0x${s.address7.toString(16)})`;
  $('bus').textContent = s.bus;
  fillSteps(s.finest, s.knob_step);
  const tuned = s.tuned !== null && s.tuned !== undefined;
  $('display').textContent = tuned ? mhz(s.tuned) : '---.------';
  $('tuned').textContent = tuned
    ? `${mhz(s.tuned)} MHz${s.what ? ' (' + s.what + ')' : ''}${s.outside_datasheet ? ', ' + s.outside_datasheet : ''}`
    : '-';
  $('divider').textContent = tuned ? `${s.divider}, step ${s.step / 1e3} kHz` : '-';
  // The bytes in the order sent: below the last divider, control and band
  // go first, so the oscillator never passes above where it is going.
  $('bytes').textContent = tuned
    ? `sent: ${s.bytes}${s.control_first ? ' (control first: the divider went down)' : ''}` +
      `${s.aux ? ', then ' + s.aux : ''} (${s.acknowledged ? 'acknowledged' : 'not acknowledged'})`
    : '-';
  const lamp = $('lamp');
  if (!s.has_status) {
    lamp.className = 'none';
    $('lamp-text').textContent = 'no status read';
  } else if (s.status === null) {
    lamp.className = 'none';
    $('lamp-text').textContent = s.status_read ? 'no answer' : 'not read';
  } else {
    lamp.className = s.locked ? 'locked' : 'unlocked';
    $('lamp-text').textContent = s.locked ? 'in lock' : 'not in lock';
  }
  const hex = s.status === null ? '-' : '0x' + s.status.toString(16).toUpperCase().padStart(2, '0');
  $('status').textContent = hex;
  $('adc').textContent = s.status === null ? '-' : String(s.adc);
  $('por').textContent = s.status === null ? '-' : s.por ? 'yes' : 'no';
  $('error').hidden = s.bus_open;
  $('error-text').textContent = s.error || '';
  const list = $('memories');
  list.textContent = '';
  if (!s.tuner) {
    const li = document.createElement('li');
    li.textContent = 'memories are a named tuner\'s: serve with -t NAME';
    list.appendChild(li);
  }
  for (const m of s.memories) {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.memory = m.name;
    const name = document.createElement('span');
    name.textContent = m.name;
    const value = document.createElement('span');
    value.textContent = m.value;
    b.append(name, value);
    b.addEventListener('click', () => send({ op: 'tune', frequency: m.name }));
    li.appendChild(b);
    list.appendChild(li);
  }
  $('save-form').hidden = !s.tuner;
}

// The sweep drawn: lock as a band over frequency, the ADC as a line, the
// edges of each lock range marked.
function drawSweep() {
  const canvas = $('sweep-canvas');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  g.fillStyle = '#111';
  g.fillRect(0, 0, w, h);
  if (!sweep) return;
  const span = Math.max(1, sweep.to - sweep.from);
  const x = (f) => 8 + ((f - sweep.from) / span) * (w - 16);
  const n = Math.max(1, Math.floor(span / sweep.step) + 1);
  const bar = Math.max(1, (w - 16) / n);
  for (const p of sweep.points) {
    const [asked, , locked, adc] = p;
    g.fillStyle = locked === 1 ? '#2ee66b' : locked === 0 ? '#e64a2e' : '#555';
    g.fillRect(x(asked) - bar / 2, h - 40, Math.max(1, bar), 22);
    if (adc >= 0) {
      g.fillStyle = '#9cc3ff';
      g.fillRect(x(asked) - bar / 2, h - 50 - adc * 14, Math.max(1, bar), 3);
    }
  }
  g.strokeStyle = '#ffcf6b';
  g.fillStyle = '#ffcf6b';
  g.font = '11px monospace';
  for (const [low, high] of sweep.ranges || []) {
    for (const f of [low, high]) {
      g.beginPath();
      g.moveTo(x(f), 4);
      g.lineTo(x(f), h - 14);
      g.stroke();
    }
  }
  g.fillStyle = '#9aa3ab';
  g.fillText(mhz(sweep.from), 8, h - 2);
  const right = mhz(sweep.to);
  g.fillText(right, w - 8 - g.measureText(right).width, h - 2);
  const ranges = (sweep.ranges || []).map(([l, hi]) => `${mhz(l)} to ${mhz(hi)} MHz`);
  $('sweep-summary').textContent =
    `${sweep.points.length} of ${n} steps${sweep.running ? ', running' : ''}; ` +
    (ranges.length ? 'in lock ' + ranges.join(', ') : 'no lock');
}

function showScan(scan) {
  const grid = $('scan-grid');
  grid.textContent = '';
  const head = grid.insertRow();
  head.appendChild(document.createElement('th'));
  for (let c = 0; c < 16; c++) {
    const th = document.createElement('th');
    th.textContent = c.toString(16);
    head.appendChild(th);
  }
  for (let row = 0; row < 128; row += 16) {
    const tr = grid.insertRow();
    const th = document.createElement('th');
    th.textContent = row.toString(16).padStart(2, '0') + ':';
    tr.appendChild(th);
    for (let c = 0; c < 16; c++) {
      const a = row + c;
      const td = tr.insertCell();
      if (a < 0x08 || a > 0x77) continue;
      if (scan.found.includes(a)) {
        td.textContent = a.toString(16).padStart(2, '0');
        td.className = 'found';
      } else if (scan.busy.includes(a)) {
        td.textContent = 'UU';
        td.className = 'busy';
      } else {
        td.textContent = '--';
      }
    }
  }
  const found = $('scan-found');
  found.textContent = '';
  for (const a of scan.found) {
    const li = document.createElement('li');
    li.textContent = `0x${(a << 1).toString(16).toUpperCase()} (0x${a.toString(16)}): ${scan.names[a]}`;
    found.appendChild(li);
  }
  if (!scan.found.length) found.textContent = 'no chip answered';
}

function turn(steps) {
  knobPending += steps;
  if (knobBusy || knobPending === 0) return;
  const by = knobPending;
  knobPending = 0;
  knobBusy = send({ op: 'knob', steps: by, step: Number($('step').value) });
}

function onMessage(event) {
  const m = JSON.parse(event.data);
  if (m.type === 'state') showState(m);
  else if (m.type === 'sweep') {
    sweep = m;
    drawSweep();
  } else if (m.type === 'point') {
    if (sweep) {
      sweep.points[m.i] = m.p;
      drawSweep();
    }
  } else if (m.type === 'scan') showScan(m);
  else if (m.type === 'reply') {
    say(m.error);
    if (knobBusy) {
      knobBusy = false;
      turn(0);
    }
  }
}

function connect() {
  const url = `ws://${location.host}/ws${token ? '?token=' + encodeURIComponent(token) : ''}`;
  socket = new WebSocket(url);
  socket.addEventListener('open', () => {
    $('conn').textContent = 'connected';
    $('conn').className = 'on';
  });
  socket.addEventListener('message', onMessage);
  socket.addEventListener('close', () => {
    $('conn').textContent = 'not connected: trying again';
    $('conn').className = 'off';
    knobBusy = false;
    setTimeout(connect, 1000);
  });
}

function setup() {
  $('tune-form').addEventListener('submit', (e) => {
    e.preventDefault();
    send({ op: 'tune', frequency: $('freq-input').value });
  });
  const knob = $('knob');
  knob.addEventListener('wheel', (e) => {
    e.preventDefault();
    turn(e.deltaY < 0 ? 1 : -1);
  }, { passive: false });
  document.addEventListener('keydown', (e) => {
    const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
    if (typing && e.target !== knob) return;
    if (e.key === 'ArrowUp' || e.key === 'ArrowRight') turn(1);
    else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') turn(-1);
    else if (e.key === 'PageUp') turn(10);
    else if (e.key === 'PageDown') turn(-10);
    else return;
    e.preventDefault();
  });
  $('save-form').addEventListener('submit', (e) => {
    e.preventDefault();
    send({ op: 'save', memory: $('save-name').value });
  });
  $('sweep-form').addEventListener('submit', (e) => {
    e.preventDefault();
    send({ op: 'sweep', from: $('sweep-from').value, to: $('sweep-to').value, step: $('sweep-step').value });
  });
  $('sweep-stop').addEventListener('click', () => send({ op: 'stop' }));
  $('scan').addEventListener('click', () => send({ op: 'scan' }));
  $('reopen').addEventListener('click', () => send({ op: 'reopen' }));
  drawSweep();
  connect();
}

document.addEventListener('DOMContentLoaded', setup);
