// The vavederezo shell's JavaScript bridge as the page sees it.
//
// The shell injects `window.vavederezo` into the top-level page of a trusted origin (frames and
// other origins have no usable bridge). `callHandler(name, ...args)` hands the arguments, as JSON,
// to the native handler of that name and returns a promise:
//  - it resolves with the handler's reply (decoded from JSON; key order is kept);
//  - it resolves with `null` for a name that has no handler;
//  - it rejects with a string: the failure's text (its first "Exception: " removed), or
//    "Bridge call refused..." when the page's origin is not trusted.
//
// Services of the shell report to the page with DOM events on `window` (see WindowEventMap
// below). The customer display page, shown on secondary monitors, receives the cart text the
// main page hands over with "cart_items" as the event "vavederezoPresentationData" (its detail is
// the text) and as `window.vavederezoPresentationData`; the text is delivered again after every
// load of that page, so a page can also read the property once it starts.

export {};

declare global {
  /** A reply that carries nothing but the HTTP-like status. */
  interface VavederezoStatusReply<S extends number = number> {
    status: S;
  }

  interface VavederezoDeviceIdentifierReply {
    status: 200;
    /** Version-4 UUID, 36 characters, lower-case hexadecimal; stable per installation. */
    device_uuid: string;
  }

  type VavederezoKioskModeReply =
    | {status: 200; url: string; kioskMode: true; nativeKioskModeEnabled: boolean}
    | {status: 400; message: "Missing url" | "Invalid url"}
    | {status: 500; message: string};

  /** One display as "display_list" reports it; the main display has id 0. */
  interface VavederezoDisplayEntry {
    name: string | null;
    id: number | null;
    rotation: number | null;
    flag: number | null;
  }

  interface VavederezoDisplayListReply {
    status: 200;
    displays: VavederezoDisplayEntry[];
  }

  type VavederezoZvtProxyStatusReply =
    | {status: 404; isRunning: false; port: 0}
    | {status: 200; isRunning: boolean; port: number};

  interface VavederezoZvtProxyConfiguration {
    /** TCP port the ZVT proxy listens on for the register. */
    port: number;
  }

  /** The request of "card_payment"; the page passes it as JSON text. Amounts in euro. */
  interface VavederezoCardPaymentRequest {
    /** "opi": a terminal over TCP; "s_pos": the S-POS app (Android terminals only). */
    gateway: "opi" | "s_pos";
    amount: number | string;
    /** Required (0 when there is none); goes to S-POS as the tax amount, not to the terminal. */
    tip: number | string;
    transactionId: string;
    /** Needed for "opi". */
    config?: {network: {ip: string; /** decimal digits */ port: string; password: string}};
  }

  /** The terminal answered the payment: status is its OverallResult ("Success", "Failure", ...). */
  interface VavederezoOpiPaymentReply {
    status: string | null;
    message: string;
    /** The RequestID of the terminal's response. */
    transactionId: string;
    print: [];
  }

  /** A step of the OPI dialogue failed (time-out, refused connection, ...). */
  interface VavederezoOpiFailureReply {
    status: "Failure";
    message: string;
    transactionId: "";
    print: [];
  }

  /** The S-POS app's result, passed through as the app gave it. */
  interface VavederezoSPosTransactionResult {
    /** -1 when the app gave none. */
    resultCode: number;
    errorMessage: string | null;
    transactionResult: string | null;
    transactionType: string | null;
    resultState: string | null;
    amount: string | null;
    tipAmount: string | null;
    taxAmount: string | null;
    transactionData: string | null;
    cardCircuit: string | null;
    cardPAN: string | null;
    merchant: string | null;
    terminalId: string | null;
    /** The receipts as the app formats them (XML text). */
    merchantReceiptXml: string | null;
    customerReceiptXml: string | null;
  }

  interface VavederezoSPosPaymentReply extends VavederezoSPosTransactionResult {
    /** The app's resultCode. */
    status: number;
    message: string | null;
    /** Customer receipt, merchant receipt. */
    print: [string | null, string | null];
  }

  interface VavederezoPaymentFailureReply {
    status: 500;
    message: string;
    print: [];
  }

  type VavederezoCardPaymentReply =
    | VavederezoOpiPaymentReply
    | VavederezoOpiFailureReply
    | VavederezoSPosPaymentReply
    | VavederezoPaymentFailureReply;

  /** "status" is the outcome's index, not an HTTP code: 0 failed, 1 paid, 2 cancelled by the customer. */
  interface VavederezoEcPaymentReply {
    status: 0 | 1 | 2;
    message: string;
    transactionId: string | null;
  }

  interface VavederezoFailureReply {
    status: 500;
    message: string;
  }
  /**
   * "location": the device's position. The call rejects with the failure's text when location
   * services are off ("LocationServiceLocation services are disabled. Please enable them in
   * settings."), when the permission is refused at the location service ("...permissions are
   * denied. Cannot continue." / "...permanently denied. Please enable them in app settings."), or
   * when no fix comes in time.
   */
  type VavederezoLocationReply =
    | {status: 200; altitude: number; latitude: number; longitude: number}
    | {status: 403};

  /** "push_notification": never rejects; on the desktop always {status: 500} (no push token). */
  type VavederezoPushNotificationReply =
    | {status: 200; fcmToken: string; apnsToken: string | null}
    | {status: 500};

  /** "background_service": on the desktop the call rejects (no background-execution component). */
  type VavederezoBackgroundServiceReply = {status: 200; success: true} | {status: 403};

  /** Printer kinds: spooler printers are "usb"; "sunmi", "imin", "ciontek" are built into devices. */
  type VavederezoPrinterKind = "sunmi" | "usb" | "bluetooth" | "network" | "imin" | "ciontek";

  /**
   * What a network or Bluetooth printer said about paper and cover when asked before its last
   * job; "" when it said nothing usable (or was not asked), and always "" for spooler printers.
   */
  type VavederezoPrinterStatus = "ready" | "paper near end" | "paper out" | "cover open" | "";

  interface VavederezoPrinterEntry {
    /** Stable per printer; send it back with every print request. */
    uuid: string;
    /** Spooler name; a network printer's IP address; a Bluetooth printer's device name. */
    name: string;
    paper_size: "size_80";
    status: VavederezoPrinterStatus | (string & {});
    type: VavederezoPrinterKind;
  }

  interface VavederezoPrinterListReply {
    status: 200;
    printers: VavederezoPrinterEntry[];
  }

  type VavederezoPrintImageReply =
    | {status: 200}
    | {status: 404; message: "Printer not found"}
    | {status: 500; message: "Print failed or printer unreachable"}
    /** A network or Bluetooth printer said so before the job: nothing was printed. */
    | {status: 500; message: "Printer out of paper" | "Printer cover open"}
    /** A Sunmi printer that is not "READY": its status text. */
    | {status: 500; code: string | null};

  type VavederezoPrintImageNetworkReply =
    | {status: 200}
    | {status: 500; message: "Print failed or printer unreachable" | "Printer out of paper" | "Printer cover open"};

  /** One line of a receipt for "printer_print_lines"; other types print nothing. */
  interface VavederezoReceiptLine {
    type: "text" | "space" | "divider" | "qr_code" | "image" | (string & {});
    /** "center" or "right"; anything else is left. */
    align?: string | null;
    /** The text, the QR code's data, or the absolute http(s) address of an image. */
    content?: string | null;
    bold?: "true" | "false" | null;
    /** Font size of text, module size of a QR code; 1 when left out. */
    size?: number | string | null;
  }

  /** null once every line was printed. */
  type VavederezoPrintLinesReply =
    | null
    | {status: 404; message: "Printer not found"}
    | {status: 500; code: string | null};

  interface VavederezoHardwareTestReply {
    status: 200;
    /** Names of the connected displays, the main one first. */
    displays: string[];
  }

  interface VavederezoBridge {
    /** Stores the release channel ("develop" selects the development host) and restarts the UI. */
    callHandler(name: "channel", channel: string): Promise<VavederezoStatusReply<200>>;
    callHandler(name: "device_identifier"): Promise<VavederezoDeviceIdentifierReply>;
    /** Switches kiosk mode on (for good) and loads the address; its origin becomes trusted. */
    callHandler(name: "kiosk_mode", payload: {url: string} | string): Promise<VavederezoKioskModeReply>;
    /** Shows the address on every secondary display; answers at once. */
    callHandler(name: "display_auth", url: string): Promise<VavederezoStatusReply<200>>;
    callHandler(name: "display_list"): Promise<VavederezoDisplayListReply>;
    /** Hands the cart text to the customer display; answers once it was handed over. */
    callHandler(name: "cart_items", cart: string): Promise<VavederezoStatusReply<200>>;
    /** Logged only; nothing reaches the display. */
    callHandler(name: "price", price: string): Promise<VavederezoStatusReply<404>>;
    /** (Re)starts the ZVT proxy on the port; answers 200 also when the port could not be bound. */
    callHandler(
      name: "zvt_proxy_configuration",
      configuration: VavederezoZvtProxyConfiguration,
    ): Promise<VavederezoStatusReply<200>>;
    callHandler(name: "zvt_proxy_status"): Promise<VavederezoZvtProxyStatusReply>;
    /** One card payment; `request` is the JSON text of a VavederezoCardPaymentRequest. */
    callHandler(name: "card_payment", request: string): Promise<VavederezoCardPaymentReply>;
    /** Aborts the Viva Wallet POS app's running transaction; rejects where there is no app. */
    callHandler(name: "card_payment_abort"): Promise<VavederezoStatusReply<200>>;
    /** Kept for old pages; always answers 500. */
    callHandler(name: "card_payment_opi", request: string): Promise<VavederezoFailureReply>;
    /** A sale on the Viva Wallet POS app; amounts as decimal texts. Rejects on a bad amount. */
    callHandler(name: "ec_payment", amount: string, transactionId: string, tip?: string): Promise<VavederezoEcPaymentReply>;
    /** "ec_payment" with the installation's demonstration ISV credentials. */
    callHandler(
      name: "ec_payment_demo",
      amount: string,
      transactionId: string,
      tip?: string,
    ): Promise<VavederezoEcPaymentReply | VavederezoFailureReply>;
    /** Kept for old pages; always answers 500. */
    callHandler(name: "ec_payment_zvt", request: string): Promise<VavederezoFailureReply>;
    callHandler(name: "location"): Promise<VavederezoLocationReply>;
    callHandler(name: "push_notification"): Promise<VavederezoPushNotificationReply>;
    callHandler(name: "background_service"): Promise<VavederezoBackgroundServiceReply>;
    callHandler(name: "printer_list"): Promise<VavederezoPrinterListReply>;
    /** Prints a base64-encoded image file (PNG, JPEG, GIF, BMP) on the printer with that uuid. */
    callHandler(name: "printer_print_image", uuid: string, imageBase64: string): Promise<VavederezoPrintImageReply>;
    /** Prints a base64-encoded image file on the ESC/POS printer at that address, TCP port 9100. */
    callHandler(
      name: "printer_print_image_network",
      ipAddress: string,
      imageBase64: string,
    ): Promise<VavederezoPrintImageNetworkReply>;
    /** Prints a receipt line by line on the device's Sunmi printer service. */
    callHandler(name: "printer_print_lines", uuid: string, lines: VavederezoReceiptLine[]): Promise<VavederezoPrintLinesReply>;
    /** A test printout on the device's printer, and the names of the displays. */
    callHandler(name: "hardware_test"): Promise<VavederezoHardwareTestReply>;
    /** Opens the cash drawer on the printer printed on last (through the spooler). */
    callHandler(name: "cashdrawer"): Promise<VavederezoStatusReply<200>>;
  }

  interface VavederezoZvtAmountDetail {
    /** The amount in euro (major units). */
    sum: number;
  }

  interface VavederezoZvtReversalDetail extends VavederezoZvtAmountDetail {
    /** The receipt number the register named, 0 when it named none. */
    receipt: number;
  }

  interface VavederezoZvtLogDetail {
    message: string;
  }

  interface WindowEventMap {
    zvtPaymentEvent: CustomEvent<VavederezoZvtAmountDetail>;
    zvtRefundEvent: CustomEvent<VavederezoZvtAmountDetail>;
    zvtReversalEvent: CustomEvent<VavederezoZvtReversalDetail>;
    zvtLogEvent: CustomEvent<VavederezoZvtLogDetail>;
    /** On the customer display page: the cart text handed over by the main page. */
    vavederezoPresentationData: CustomEvent<string>;
  }

  interface Window {
    /** Present in the shell's top-level page; absent in an ordinary browser. */
    readonly vavederezo?: VavederezoBridge;
    /** On the customer display page: the cart text last handed over. */
    vavederezoPresentationData?: string;
  }
}
