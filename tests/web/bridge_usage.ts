// Uses the bridge declarations the way a front-end does; the type check fails when a declaration
// no longer allows it (or allows what it must not).
/// <reference path="../../web/vavederezo-bridge.d.ts" />

async function useTheBridge(): Promise<void> {
  const bridge = window.vavederezo;
  if (!bridge) return;

  const id = await bridge.callHandler("device_identifier");
  const uuid: string = id.device_uuid;

  const status = await bridge.callHandler("zvt_proxy_status");
  if (status.status === 200) {
    const port: number = status.port;
    const running: boolean = status.isRunning;
    console.log(port, running);
  }
  await bridge.callHandler("zvt_proxy_configuration", {port: 20007});

  const kiosk = await bridge.callHandler("kiosk_mode", {url: "https://shop.example/kiosk"});
  if (kiosk.status === 200) {
    const enabled: boolean = kiosk.nativeKioskModeEnabled;
    console.log(enabled);
  } else {
    const message: string = kiosk.message;
    console.log(message);
  }
  await bridge.callHandler("kiosk_mode", "https://shop.example/kiosk");

  const displays = await bridge.callHandler("display_list");
  for (const display of displays.displays) console.log(display.id, display.name, display.flag);
  await bridge.callHandler("display_auth", "https://shop.example/external-display");
  const cart = await bridge.callHandler("cart_items", JSON.stringify({items: [], total: 0}));
  const ok: 200 = cart.status;
  const price = await bridge.callHandler("price", "6.90");
  const notFound: 404 = price.status;
  await bridge.callHandler("channel", "develop");
  const located: unknown = await bridge.callHandler("location");

  // Printing.
  const printers = await bridge.callHandler("printer_list");
  for (const printer of printers.printers) console.log(printer.uuid, printer.name, printer.type, printer.paper_size);
  const printed = await bridge.callHandler("printer_print_image", printers.printers[0].uuid, "iVBORw0KGgo=");
  if (printed.status === 404) console.log(printed.message);
  const network = await bridge.callHandler("printer_print_image_network", "192.168.1.50", "iVBORw0KGgo=");
  if (network.status === 500) console.log(network.message);
  const receipt = await bridge.callHandler("printer_print_lines", printers.printers[0].uuid, [
    {type: "text", content: "Total 12.50", bold: "true", align: "right", size: "2"},
    {type: "qr_code", content: "https://shop.example/r/1", size: 4},
    {type: "image", content: "https://shop.example/logo.png"},
  ]);
  if (receipt !== null && receipt.status === 500 && "code" in receipt) console.log(receipt.code);
  const test = await bridge.callHandler("hardware_test");
  const names: string[] = test.displays;
  const drawer: 200 = (await bridge.callHandler("cashdrawer")).status;
  console.log(names, drawer);
  // @ts-expect-error: a receipt line's bold is the text "true" or "false"
  await bridge.callHandler("printer_print_lines", "uuid", [{type: "text", bold: true}]);

  const paid = await bridge.callHandler("card_payment", JSON.stringify({gateway: "opi", amount: 12.34, tip: 0,
    transactionId: "T-1", config: {network: {ip: "127.0.0.1", port: "20002", password: ""}}}));
  if (typeof paid.status === "string" || paid.status === null) {
    const requestId: string = (paid as VavederezoOpiPaymentReply).transactionId;
    console.log(requestId);
  } else if (paid.status !== 500) {
    const receipts: [string | null, string | null] = (paid as VavederezoSPosPaymentReply).print;
    console.log(receipts, (paid as VavederezoSPosPaymentReply).cardPAN);
  }
  const ec = await bridge.callHandler("ec_payment", "12.34", "T-2", "0.50");
  const outcome: 0 | 1 | 2 = ec.status;
  await bridge.callHandler("card_payment_abort");
  const demo = await bridge.callHandler("ec_payment_demo", "1.00", "T-3");
  console.log(outcome, demo.message);
  // @ts-expect-error: the request is JSON text, not an object
  await bridge.callHandler("card_payment", {gateway: "opi"});
  // @ts-expect-error: EC amounts are texts
  await bridge.callHandler("ec_payment", 12.34, "T-4");
  const position = await bridge.callHandler("location");
  if (position.status === 200) console.log(position.latitude, position.longitude, position.altitude);
  const push = await bridge.callHandler("push_notification");
  if (push.status === 200) {
    const token: string = push.fcmToken;
    const apns: string | null = push.apnsToken;
    console.log(token, apns);
  }
  const background = await bridge.callHandler("background_service");
  if (background.status === 200) {
    const success: true = background.success;
    console.log(success);
  }
  // @ts-expect-error: a location reply has no "fcmToken"
  console.log((await bridge.callHandler("location")).fcmToken);

  // @ts-expect-error: the ZVT configuration needs a port
  await bridge.callHandler("zvt_proxy_configuration", {});
  // @ts-expect-error: no such handler
  await bridge.callHandler("no_such_handler");

  console.log(uuid, ok, notFound, located);
}

window.addEventListener("zvtPaymentEvent", (event) => {
  const sum: number = event.detail.sum;
  console.log(sum);
});
window.addEventListener("zvtReversalEvent", (event) => {
  const receipt: number = event.detail.receipt;
  console.log(receipt);
});
window.addEventListener("zvtLogEvent", (event) => console.log(event.detail.message.length));
window.addEventListener("vavederezoPresentationData", (event) => {
  const text: string = event.detail;
  console.log(text, window.vavederezoPresentationData);
});

void useTheBridge();
