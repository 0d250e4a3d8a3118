// The bridge console: builds a row per handler, calls it through window.vavederezo.callHandler
// and shows what came back, and lists the page events the shell raises.
"use strict";

const customerDisplay = location.origin + "/external-display";
const sampleCart = JSON.stringify({
  items: [{name: "Kaffee", quantity: 2, price: 2.5}, {name: "Croissant", quantity: 1, price: 1.9}],
  total: 6.9,
});

// A card payment of 12.34 EUR on the OPI terminal simulator on this machine (the request is JSON
// text; "gateway": "s_pos" pays through the S-POS app instead, where there is one).
const opiPayment = JSON.stringify({
  gateway: "opi", amount: 12.34, tip: 0, transactionId: "T-1001",
  config: {network: {ip: "127.0.0.1", port: "20002", password: ""}},
});

// Every handler of the bridge in the shell's registration order, with example arguments.
const handlers = [
  {name: "channel", args: ["main"]},
  {name: "kiosk_mode", args: [{url: location.origin + "/"}], note: "cannot be switched off again"},
  {name: "card_payment_opi", args: ["{}"], note: "kept for old pages: always answers 500"},
  {name: "card_payment", args: [opiPayment], note: "start build/bin/opi-terminal-simulator --port 20002 first"},
  {name: "card_payment_abort", args: []},
  {name: "device_identifier", args: []},
  {name: "printer_print_image", args: ["<uuid from printer_list>", "<base64 PNG>"],
   note: "the printing examples below fill these in"},
  {name: "printer_list", args: []},
  {name: "printer_print_image_network", args: ["127.0.0.1", "<base64 PNG>"]},
  {name: "printer_print_lines", args: ["<uuid from printer_list>", [{type: "text", content: "Hello", bold: "true"}]],
   note: "prints on the Sunmi printer service of a device"},
  {name: "zvt_proxy_configuration", args: [{port: 20007}]},
  {name: "zvt_proxy_status", args: []},
  {name: "location", args: [], note: "asks GeoClue for one position fix"},
  {name: "background_service", args: [], note: "fails on the desktop: no background-execution component"},
  {name: "hardware_test", args: [], note: "prints on the Sunmi printer service of a device"},
  {name: "display_auth", args: [customerDisplay]},
  {name: "display_list", args: []},
  {name: "cashdrawer", args: []},
  {name: "price", args: ["6.90"]},
  {name: "cart_items", args: [sampleCart]},
  {name: "ec_payment_zvt", args: ["{}"], note: "kept for old pages: always answers 500"},
  {name: "ec_payment", args: ["12.34", "T-1001"]},
  {name: "ec_payment_demo", args: ["12.34", "T-1001", "0.50"]},
  {name: "push_notification", args: [], note: "answers status 500 on the desktop: no push token there"},
];

const pageEvents = ["zvtPaymentEvent", "zvtRefundEvent", "zvtReversalEvent", "zvtLogEvent",
                    "vavederezoPresentationData"];

const bridge = window.vavederezo;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function clock() {
  return new Date().toLocaleTimeString([], {hour12: false}) + "." +
      String(new Date().getMilliseconds()).padStart(3, "0");
}

function showResult(target, kind, text, milliseconds) {
  target.className = "result " + kind;
  target.replaceChildren(element("span", "time", milliseconds.toFixed(1) + " ms"),
                         document.createTextNode(text));
}

async function call(handler, argumentsField, output, button) {
  let args;
  try {
    args = JSON.parse(argumentsField.value);
    if (!Array.isArray(args)) throw new Error("the arguments must be a JSON array");
  } catch (error) {
    showResult(output, "rejected", "not called: " + error.message, 0);
    return;
  }
  button.disabled = true;
  const started = performance.now();
  try {
    const reply = await bridge.callHandler(handler.name, ...args);
    const elapsed = performance.now() - started;
    if (reply === null) {
      showResult(output, "null", "null", elapsed);
    } else {
      showResult(output, "resolved", JSON.stringify(reply, null, 2), elapsed);
    }
  } catch (failure) {
    showResult(output, "rejected", "rejected: " + String(failure), performance.now() - started);
  } finally {
    button.disabled = false;
  }
}

function buildHandlers() {
  const list = document.getElementById("handlers");
  for (const handler of handlers) {
    const box = element("div", "handler");
    const row = element("div", "row");
    const name = element("span", "name", handler.name + " ");
    const argumentsField = element("textarea");
    argumentsField.value = JSON.stringify(handler.args);
    argumentsField.spellcheck = false;
    argumentsField.setAttribute("aria-label", handler.name + " arguments");
    const button = element("button", "", "Call");
    button.type = "button";
    button.disabled = !bridge;
    if (handler.note) button.title = handler.note;
    const output = element("div", "result");
    button.addEventListener("click", () => call(handler, argumentsField, output, button));
    row.append(name, argumentsField, button);
    box.append(row, output);
    list.append(box);
  }
}

function listenForEvents() {
  const list = document.getElementById("events");
  const empty = element("li", "empty", "No events yet.");
  list.append(empty);
  for (const name of pageEvents) {
    window.addEventListener(name, (event) => {
      empty.remove();
      const item = element("li");
      item.append(element("span", "when", clock()), element("span", "what", name));
      const detail = typeof event.detail === "string" ? event.detail : JSON.stringify(event.detail, null, 2);
      item.append(element("pre", "", detail));
      list.prepend(item);
    });
  }
  document.getElementById("clear-events").addEventListener("click", () => {
    list.replaceChildren(empty);
  });
}

function showBridgeState() {
  const badge = document.getElementById("bridge-state");
  if (bridge && typeof bridge.callHandler === "function") {
    badge.textContent = "bridge connected";
    badge.className = "badge ok";
  } else {
    badge.textContent = "no bridge: open this page in the vavederezo shell";
    badge.className = "badge missing";
  }
}

// Printing examples: a receipt-sized test image drawn here, printed on the first printer the shell
// lists or on the network printer at 127.0.0.1 (where tools' virtual-receipt-printer listens),
// and the cash drawer pulse through the spooler to the printer bound last.
function testImageBase64() {
  const canvas = document.createElement("canvas");
  canvas.width = 576;
  canvas.height = 220;
  const g = canvas.getContext("2d");
  g.fillStyle = "white";
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.strokeStyle = "black";
  g.lineWidth = 4;
  g.strokeRect(2, 2, canvas.width - 4, canvas.height - 4);
  g.fillStyle = "black";
  g.font = "bold 40px sans-serif";
  g.textAlign = "center";
  g.fillText("vavederezo", canvas.width / 2, 70);
  g.font = "28px sans-serif";
  g.fillText("test print " + new Date().toLocaleString(), canvas.width / 2, 120);
  for (let x = 0; x < 36; x++) g.fillRect(16 + x * 15, 160, 8, 8 + (x % 6) * 6);
  return canvas.toDataURL("image/png").split(",")[1];
}

function buildPrintingExamples() {
  const box = document.getElementById("printing");
  if (!box) return;
  const output = element("div", "result");
  const run = async (what) => {
    const started = performance.now();
    try {
      const reply = await what();
      showResult(output, "resolved", JSON.stringify(reply, null, 2), performance.now() - started);
    } catch (failure) {
      showResult(output, "rejected", "rejected: " + String(failure), performance.now() - started);
    }
  };
  const firstPrinter = async () => {
    const list = await bridge.callHandler("printer_list");
    if (!list.printers.length) throw new Error("printer_list lists no printer");
    return list.printers[0];
  };
  const examples = [
    ["List printers", () => bridge.callHandler("printer_list")],
    ["Print a test image on the first printer", async () => {
      const printer = await firstPrinter();
      return {printer: printer.name, reply: await bridge.callHandler("printer_print_image", printer.uuid, testImageBase64())};
    }],
    ["Print a test image to 127.0.0.1:9100", () =>
      bridge.callHandler("printer_print_image_network", "127.0.0.1", testImageBase64())],
    ["Open the cash drawer", () => bridge.callHandler("cashdrawer")],
  ];
  const row = element("div", "row");
  for (const [label, what] of examples) {
    const button = element("button", "", label);
    button.type = "button";
    button.disabled = !bridge;
    button.addEventListener("click", () => run(what));
    row.append(button);
  }
  box.append(row, output);
}

showBridgeState();
buildHandlers();
buildPrintingExamples();
listenForEvents();
window.addEventListener("load", () => {
  console.log("bridge console ready");
  // Two animation frames after load the content has been painted at least once: what a screenshot
  // or a start-up measurement waits for ("ready" alone can come before anything is on screen).
  requestAnimationFrame(() => requestAnimationFrame(() => console.log("bridge console painted")));
});
