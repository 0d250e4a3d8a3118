// The OPI codec: every legal way of writing the terminal's answer reads as the same answer, what
// is not well-formed is refused, our documents escape what came from outside, and the frame
// decoder cuts the stream wherever the bytes split.
#include "app/services/opi/opi_codec.hpp"
#include "app/services/opi/opi_frame_decoder.hpp"
#include "engine/utf8.hpp"

#include <gtest/gtest.h>

#include <set>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vz::testing {
namespace {

namespace opi = app::opi;

// The Windows tests run against Wine's own xmllite.dll, which lets two faults through that
// Windows' XmlLite and expat refuse (an undeclared entity, an undeclared prefix) and turns
// character references to TAB, CR and LF in attribute values into blanks. Those rows are checked
// on Linux, and on Windows itself.
bool opiUnderWine() {
#ifdef _WIN32
  // Wine exports wine_get_version from its ntdll.dll and Windows does not, so finding the symbol
  // means Wine. ntdll is loaded in every Windows process, which is why asking for its handle is
  // enough and nothing has to be loaded or freed.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  // Off Windows nothing is held back, so the rows that Wine cannot judge run here.
  return false;
#endif
}

// Each row writes one and the same approval differently, and the loop below expects the same five
// values from all of them. A new spelling needs only a new row, as long as it carries those
// values. In the reference rows, &#50; is "2", &#115; is "s", &#x50; is "P", &#x31; is "1" and
// &#x53; is "S".
TEST(OpiCodecReading, EveryLegalFormOfAnApprovalReadsAlike) {
  struct Case {
    const char* name;
    std::string document;
  } cases[] = {
      {"plain", R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<CardServiceResponse RequestType="CardPayment" WorkstationID="001" RequestID="2" OverallResult="Success"/>)"},
      {"single quotes", R"(<CardServiceResponse RequestType='CardPayment' WorkstationID='001' RequestID='2' OverallResult='Success'/>)"},
      {"spaces around =", "<CardServiceResponse RequestType = \"CardPayment\"\n\tWorkstationID\n=\n'001' RequestID= \"2\"  OverallResult =\"Success\" ></CardServiceResponse>"},
      {"other attribute order", R"(<CardServiceResponse OverallResult="Success" RequestID="2" WorkstationID="001" RequestType="CardPayment"/>)"},
      {"decimal character reference", R"(<CardServiceResponse RequestType="CardPayment" WorkstationID="001" RequestID="&#50;" OverallResult="Succes&#115;"/>)"},
      {"hexadecimal character reference", R"(<CardServiceResponse RequestType="Card&#x50;ayment" WorkstationID="00&#x31;" RequestID="2" OverallResult="&#x53;uccess"/>)"},
      {"comments, CDATA and a document type",
       "<!DOCTYPE CardServiceResponse>\n<!-- answer -->\n<CardServiceResponse RequestType=\"CardPayment\" "
       "WorkstationID=\"001\" RequestID=\"2\" OverallResult=\"Success\"><!-- <x RequestID=\"9\"/> -->"
       "<PrivateData><![CDATA[<OverallResult=\"Failure\">]]></PrivateData></CardServiceResponse>\n<!-- end -->\n"},
      {"declaration with another encoding name in lower case",
       R"(<?xml version='1.0' encoding='iso-8859-1' standalone='yes'?><CardServiceResponse RequestType="CardPayment" WorkstationID="001" RequestID="2" OverallResult="Success"/>)"},
      {"declaration naming UTF-8", R"(<?xml version="1.0" encoding="UTF-8"?><CardServiceResponse RequestType="CardPayment" WorkstationID="001" RequestID="2" OverallResult="Success"/>)"},
      {"namespace and more attributes",
       R"(<CardServiceResponse xmlns="http://www.nrf-arts.org/IXRetail/namespace" RequestType="CardPayment" WorkstationID="001" RequestID="2" OverallResult="Success" Extra="RequestID=&quot;7&quot;"/>)"},
  };
  for (const auto& c : cases) {
    // The expectations in this loop do not stop the test, so the row's name has to travel with
    // each failure to tell which spelling went wrong.
    SCOPED_TRACE(c.name);
    const opi::Document read = opi::readDocument(c.document);
    EXPECT_EQ(read.root, "CardServiceResponse");
    // Two rows hold decoys: a comment contains RequestID="9", and the Extra attribute's value
    // contains RequestID="7" behind &quot; references. A reader that searched the text instead of
    // parsing it could pick up 9 or 7.
    EXPECT_EQ(read.requestId, "2");
    EXPECT_EQ(read.workstationId, "001");
    // The CDATA section in the comments row spells OverallResult="Failure", but that is character
    // data of PrivateData and must not override the root's attribute.
    EXPECT_EQ(read.overallResult, "Success");
    EXPECT_EQ(read.requestType, "CardPayment");
    EXPECT_EQ(read.deviceRequest, opi::DeviceRequestForm::none);
  }
}

TEST(OpiCodecReading, EntityReferencesAndEmptyValues) {
  const opi::Document read = opi::readDocument(
      R"(<ServiceResponse WorkstationID="K&amp;K &lt;1&gt; &apos;x&apos; &quot;y&quot;" RequestID="5" OverallResult=""/>)");
  // The five entities that XML predefines (amp, lt, gt, apos, quot) are decoded without any
  // declaration. Only these work: the refusal test below expects an error for any other name.
  EXPECT_EQ(read.workstationId, "K&K <1> 'x' \"y\"");
  EXPECT_EQ(read.overallResult, std::nullopt) << "an empty value counts as none";
  // RequestType is missing altogether here, while OverallResult is present but empty. Both come
  // out as nullopt, so a caller cannot tell the two apart from these fields.
  EXPECT_EQ(read.requestType, std::nullopt);
}

// Every row must end in a DocumentError; another exception type, or a document read in part, fails
// the test. A caller can therefore rely on one catch for all malformed input.
TEST(OpiCodecReading, WhatIsNotWellFormedIsRefused) {
  std::string deep;
  // This builds 300,000 characters of start tags. A reader that recursed once per level without a
  // limit could exhaust the stack and take the whole test run down, instead of throwing.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // Some rows need a second look. &#1114112; is 0x110000, one past the last code point U+10FFFF.
  // The prefixes p and q are bound to the same namespace "u", so p:x and q:x are one attribute
  // given twice. The byte E4 opens a three-byte sequence in UTF-8, but a quote follows it, so the
  // text breaks its own declaration. The row naming UTF-16 is written in single bytes.
  const std::string cases[] = {
      "",
      "   ",
      "\x01\x02 garbage \xC3\xBF",
      R"(<ServiceResponse RequestID="1" OverallResult="Success">)",                  // never closed
      R"(<ServiceResponse RequestID="1"></ServiceRespons>)",                         // wrong end tag
      R"(<ServiceResponse RequestID="1"/><ServiceResponse RequestID="2"/>)",         // two roots
      R"(<ServiceResponse RequestID=1/>)",                                           // no quotes
      R"(<ServiceResponse RequestID="1/>)",                                          // quote not closed
      R"(<ServiceResponse RequestID="1'/>)",                                         // quotes differ
      R"(<ServiceResponse RequestID="&#1114112;"/>)",                                // no such character
      "<ServiceResponse RequestID=\"1\"/> trailing text",
      deep,  // nests far deeper than a document of the terminal's
      R"(<ServiceResponse RequestID="&unknown;"/>)",                                // an entity nobody declared
      R"(<ServiceResponse RequestID="1<2"/>)",                                       // raw < in a value
      R"(<ServiceResponse RequestID="1&2"/>)",                                       // raw & in a value
      R"(<ServiceResponse RequestID="1" RequestID="2"/>)",                           // an attribute twice
      R"(<a xmlns:p="u" xmlns:q="u"><b p:x="1" q:x="2"/></a>)",                      // the same, by namespace
      "<!DOCTYPE a [<!ENTITY e \"x\">]><ServiceResponse RequestID=\"&e;\"/>",  // a declared entity
      "<!DOCTYPE a [<!ELEMENT a ANY>]><a RequestID=\"1\"/>",                    // any internal subset
      R"(<?xml version="1.0" encoding="Shift_JIS"?><ServiceResponse RequestID="1"/>)",   // another encoding
      R"(<?xml version="1.0" encoding="UTF-16"?><ServiceResponse RequestID="1"/>)",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ServiceResponse RequestID=\"\xE4\"/>",  // not what it declares
      R"(<DeviceRequest RequestType="Output" RequestID="7&#1;"/>)",                 // no such XML character
  };
  for (const auto& text : cases) {
    // The message is cut to 80 characters because the deeply nested row would otherwise flood the
    // log. Starting at position 0 is valid for the empty row as well.
    EXPECT_THROW(opi::readDocument(text), opi::DocumentError) << text.substr(0, 80);
  }
  // The rows above have already run at this point, so under Wine only the two below are left out.
  // The test then counts as passed, not as skipped.
  if (opiUnderWine()) return;
  // The name nbsp is known from HTML, but XML does not predefine it, so without a declaration it
  // is an error in text just as in an attribute value.
  for (const std::string text : {"<ServiceResponse RequestID=\"1\">&nbsp;</ServiceResponse>",  // undeclared, in text
                                 "<p:ServiceResponse RequestID=\"1\"/>"}) {                     // a prefix never declared
    EXPECT_THROW(opi::readDocument(text), opi::DocumentError) << text;
  }
}

// The depth limit is the parser's own: none of the ways past the old pre-check gets through.
TEST(OpiCodecReading, DeepNestingIsRefusedInEveryForm) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  std::string deepPrefixed;
  // Every level declares the prefix again, so each element is correctly bound and the depth is
  // what remains to object to, apart from the missing end tags. It also makes the parser open a
  // new namespace scope per level.
  for (int i = 0; i < 100000; ++i) deepPrefixed += "<ix:a xmlns:ix=\"u\">";
  // The rows put something in front of the nesting that could mislead a plain text scan. In the
  // first, "<!-->-->" is one complete comment whose content is ">"; a scan that let the opening
  // dashes also serve as the closing ones would end it too early and lose its place.
  const std::string cases[] = {
      "<!-->-->" + deep,                                               // a comment the pre-check misread
      "<!DOCTYPE a [<!ELEMENT a ANY>]>" + deep,                        // an internal subset
      "<a b\"c='>'>" + deep,                                           // a quote inside an attribute name
      "<ServiceRequest><DeviceRequest>" + deep,                        // inside a device request
      "<DeviceRequest xmlns=\"http://www.nrf-arts.org/IXRetail/namespace\">" + deep,
      deepPrefixed,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + deep,
  };
  for (const auto& text : cases) {
    EXPECT_THROW(opi::readDocument(text), opi::DocumentError) << text.substr(0, 60);
  }
  // 64 levels are read; a 65th is refused, with our own words.
  std::string sixtyFour, sixtyFive;
  // Start tags and end tags are balanced here, so depth alone decides: this text is well-formed
  // and sits exactly on the limit.
  for (int i = 0; i < 64; ++i) sixtyFour += "<a>";
  for (int i = 0; i < 64; ++i) sixtyFour += "</a>";
  EXPECT_EQ(opi::readDocument(sixtyFour).root, "a");
  // The outer b is level 1, which pushes the innermost a from level 64 to level 65.
  sixtyFive = "<b>" + sixtyFour + "</b>";
  // EXPECT_THROW would check only the type of the exception. Catching it by hand allows the
  // wording to be compared too, which shows that the depth limit refused the document and not some
  // other rule.
  try {
    opi::readDocument(sixtyFive);
    FAIL() << "read";
  } catch (const opi::DocumentError& e) {
    // The number is part of the text, so changing the limit in the codec means changing this
    // string and the two loops above.
    EXPECT_STREQ(e.what(), "Elemente tiefer als 64 Ebenen verschachtelt");
  }
}

// The standard's forms: a namespace, by default or under any prefix, and the declared encoding.
TEST(OpiCodecReading, NamespacesAndEncodingsReadAlike) {
  struct Case {
    const char* name;
    std::string document;
    opi::Encoding encoding;
  } cases[] = {
      {"no namespace, ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><CardServiceResponse RequestType=\"CardPayment\" WorkstationID=\"K\xE4sse\" RequestID=\"2\" OverallResult=\"Success\"/>", opi::Encoding::iso88591},
      {"undeclared is ISO-8859-1", "<CardServiceResponse RequestType=\"CardPayment\" WorkstationID=\"K\xE4sse\" RequestID=\"2\" OverallResult=\"Success\"/>", opi::Encoding::iso88591},
      {"a declaration without encoding is ISO-8859-1", "<?xml version=\"1.0\"?><CardServiceResponse RequestType=\"CardPayment\" WorkstationID=\"K\xE4sse\" RequestID=\"2\" OverallResult=\"Success\"/>", opi::Encoding::iso88591},
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CardServiceResponse RequestType=\"CardPayment\" WorkstationID=\"K\xC3\xA4sse\" RequestID=\"2\" OverallResult=\"Success\"/>", opi::Encoding::utf8},
      {"utf-8 in lower case, single quotes", "<?xml version='1.0' encoding='utf-8'?><CardServiceResponse RequestType=\"CardPayment\" WorkstationID=\"K\xC3\xA4sse\" RequestID=\"2\" OverallResult=\"Success\"/>", opi::Encoding::utf8},
      {"a byte-order mark", "\xEF\xBB\xBF<CardServiceResponse RequestType=\"CardPayment\" WorkstationID=\"K\xC3\xA4sse\" RequestID=\"2\" OverallResult=\"Success\"/>", opi::Encoding::utf8},
      {"default namespace", "<CardServiceResponse xmlns=\"http://www.nrf-arts.org/IXRetail/namespace\" RequestType=\"CardPayment\" WorkstationID=\"K&#228;sse\" RequestID=\"2\" OverallResult=\"Success\"/>", opi::Encoding::iso88591},
      {"a prefix", "<ix:CardServiceResponse xmlns:ix=\"http://www.nrf-arts.org/IXRetail/namespace\" RequestType=\"CardPayment\" WorkstationID=\"K&#xE4;sse\" RequestID=\"2\" OverallResult=\"Success\"></ix:CardServiceResponse>", opi::Encoding::iso88591},
      {"another prefix, UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><opi:CardServiceResponse xmlns:opi=\"urn:x\" RequestType=\"CardPayment\" WorkstationID=\"K\xC3\xA4sse\" RequestID=\"2\" OverallResult=\"Success\"/>", opi::Encoding::utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const opi::Document read = opi::readDocument(c.document);
    // The root is reported without its prefix, so "ix:CardServiceResponse" and
    // "opi:CardServiceResponse" compare equal to the plain name. The row with "urn:x" shows that
    // the namespace itself does not have to be the standard's.
    EXPECT_EQ(read.root, "CardServiceResponse");
    EXPECT_EQ(read.requestId, "2");
    // Strings in a Document are UTF-8 whatever the terminal sent, so code that uses them need not
    // look at the encoding.
    EXPECT_EQ(read.workstationId, "K\xC3\xA4sse");
    EXPECT_EQ(read.overallResult, "Success");
    // The encoding is kept beside the converted text, since the text alone no longer shows how the
    // document was written.
    EXPECT_EQ(read.encoding, c.encoding);
  }
}

TEST(OpiCodecReading, TopLevelDeviceRequestsInAnyNamespace) {
  const opi::Document read = opi::readDocument(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ix:DeviceRequest xmlns:ix=\"http://www.nrf-arts.org/IXRetail/namespace\" "
      "RequestType=\"Output\" WorkstationID=\"POS1\" RequestID=\"2\" POPID=\"9\">"
      "<ix:Output OutDeviceTarget=\"CashierDisplay\"><ix:TextLine>Karte bitte</ix:TextLine></ix:Output>"
      "<ix:Output OutDeviceTarget=\"Printer\"><ix:TextLine>H\xC3\xA4ndlerbeleg</ix:TextLine><ix:TextLine>5 \xE2\x82\xAC</ix:TextLine></ix:Output>"
      "</ix:DeviceRequest>");
  EXPECT_EQ(read.deviceRequest, opi::DeviceRequestForm::topLevel);
  // The prefix and the namespace are stripped from the element names but kept in fields of their
  // own, so both remain available after reading.
  EXPECT_EQ(read.prefix, "ix");
  EXPECT_EQ(read.namespaceUri, opi::kIxRetailNamespace);
  EXPECT_EQ(read.popId, "9");
  EXPECT_EQ(read.deviceRequestType, "Output");
  EXPECT_FALSE(read.asksForInput);
  // This has to be an ASSERT: with fewer outputs the index on the next line would reach past the
  // end of the vector.
  ASSERT_EQ(read.outputs.size(), 2u);
  EXPECT_EQ(read.outputs[0].target, "CashierDisplay");
  // The display's output appears in outputs but not among the printer texts. The two TextLines of
  // the printer's output become one text, joined by a line feed with none after the last line.
  EXPECT_EQ(read.printerTexts, std::vector<std::string>{"H\xC3\xA4ndlerbeleg\n5 \xE2\x82\xAC"});
}

// Which document completes which waiting request: a pure decision, whatever the socket did.
TEST(OpiCodecMatching, DeviceRequestsNeverCompleteAWaitingRequest) {
  const std::set<std::string> waiting{"1", "2"};
  // The set is captured by reference and has to outlive the predicate, which it does within this
  // test.
  const auto isWaiting = [&](const std::string& id) { return waiting.count(id) != 0; };
  struct Case {
    const char* document;
    opi::Match match;
  } cases[] = {
      {R"(<CardServiceResponse RequestType="CardPayment" RequestID="2" OverallResult="Success"/>)", opi::Match::response},
      {R"(<ServiceResponse RequestID="1"/>)", opi::Match::response},
      {R"(<ServiceResponse RequestID="3"/>)", opi::Match::unmatched},
      {R"(<ServiceResponse OverallResult="Success"/>)", opi::Match::unmatched},
      {R"(<CardServiceResponse RequestType="AbortRequest" RequestID="2"/>)", opi::Match::abortAnswer},
      {R"(<DeviceRequest RequestType="Output" RequestID="2" OverallResult="Success"/>)", opi::Match::deviceRequest},
      {R"(<ix:DeviceRequest xmlns:ix="u" RequestID="1"/>)", opi::Match::deviceRequest},
      {R"(<ServiceRequest RequestID="2"><PrivateData><DeviceRequest/></PrivateData></ServiceRequest>)", opi::Match::deviceRequest},
      {R"(<ServiceRequest RequestID="2"><Other/></ServiceRequest>)", opi::Match::response},
  };
  // The order of the decisions shows in the rows that carry the waiting ID "2". A device request
  // stays a device request even with OverallResult="Success", and an answer to an abort is told
  // apart from the payment's own answer although both bear the same ID. Only after that does the
  // ID count: "3" is not waiting and a missing ID matches nothing. A ServiceRequest with no
  // DeviceRequest inside is treated by its ID alone.
  for (const auto& c : cases) {
    EXPECT_EQ(opi::match(opi::readDocument(c.document), isWaiting), c.match) << c.document;
  }
}

TEST(OpiCodecWriting, WhatXmlCannotCarryIsLeftOutAndWhiteSpaceIsReferenced) {
  EXPECT_EQ(opi::escape("7\x01"), "7");
  // An XML parser turns a literal tab or line break in an attribute value into a blank. Written as
  // references they survive the way back.
  EXPECT_EQ(opi::escape("a\tb\nc\rd"), "a&#9;b&#10;c&#13;d");
  // The length 5 is needed because the text contains a zero byte, at which a plain literal would
  // end. 0x00 and 0x1F are dropped, while 0x7F stays because XML 1.0 allows it.
  EXPECT_EQ(opi::escape(std::string("x\0y\x1F\x7F", 5)), "xy\x7F");
  // EF BF BE is correctly formed UTF-8 for U+FFFE, which XML excludes, and FF can never occur in
  // UTF-8. Both go, and the "ä" between them is left whole.
  EXPECT_EQ(opi::escape("\xEF\xBF\xBE\xC3\xA4\xFF"), "\xC3\xA4") << "U+FFFE and a byte that is not UTF-8";
  EXPECT_FALSE(opi::xmlCarries("7\x01"));
  // A tab counts as carried, because escape writes it as a reference instead of dropping it.
  EXPECT_TRUE(opi::xmlCarries("K\xC3\xA4sse\t1"));
  // What we write reads back as what we were given, less what XML cannot carry.
  const std::string answer = opi::writeDeviceSuccessResponse("a\tb\x02", "7\r\n");
  const opi::Document read = opi::readDocument(answer);
  // The answer has already been read at this point, so even under Wine the test proves that it is
  // well-formed; only the comparison of the white space is left out.
  if (opiUnderWine()) return;
  EXPECT_EQ(read.workstationId, "a\tb");
  EXPECT_EQ(read.requestId, "7\r\n");
}

TEST(OpiCodecWriting, TheStandardsStyleNamesTheNamespaceAndTheCurrency) {
  // The whole text is compared, so indentation and attribute order are fixed too. 12.5 is written
  // with two decimals as 12.50, the currency is an attribute of TotalAmount, and POPID repeats the
  // workstation's "001".
  EXPECT_EQ(opi::writeCardPayment("001", "2", "2024-03-03T14:05:09.120", 12.5, opi::DocumentStyle::ixretail),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<CardServiceRequest xmlns=\"http://www.nrf-arts.org/IXRetail/namespace\" RequestType=\"CardPayment\" "
            "ApplicationSender=\"vavederezo\" WorkstationID=\"001\" POPID=\"001\" RequestID=\"2\">\n"
            "  <POSdata><POSTimeStamp>2024-03-03T14:05:09.120</POSTimeStamp></POSdata>\n"
            "  <TotalAmount Currency=\"EUR\">12.50</TotalAmount>\n"
            "</CardServiceRequest>\n");
  // A service request has no amount, so the TotalAmount line is absent while the namespace, the
  // sender and POPID stay.
  EXPECT_EQ(opi::writeServiceRequest(opi::kLogin, "001", "1", "T", opi::DocumentStyle::ixretail),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<ServiceRequest xmlns=\"http://www.nrf-arts.org/IXRetail/namespace\" RequestType=\"Login\" "
            "ApplicationSender=\"vavederezo\" WorkstationID=\"001\" POPID=\"001\" RequestID=\"1\">\n"
            "  <POSdata><POSTimeStamp>T</POSTimeStamp></POSdata>\n"
            "</ServiceRequest>\n");
  // The default stays as it always was.
  EXPECT_EQ(opi::writeCardPayment("001", "2", "T", 12.5),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<CardServiceRequest RequestType=\"CardPayment\" WorkstationID=\"001\" RequestID=\"2\">\n"
            "  <POSdata><POSTimeStamp>T</POSTimeStamp></POSdata>\n"
            "  <TotalAmount>12.50</TotalAmount>\n"
            "  <Currency>EUR</Currency>\n"
            "  \n"
            "</CardServiceRequest>\n");
}

TEST(OpiCodecReading, DeviceRequestsAndTheirReceipts) {
  const opi::Document read = opi::readDocument(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ServiceRequest RequestType=\"Administration\" WorkstationID=\"POS1\" RequestID=\"17\">"
      "<PrivateData><DeviceRequest RequestType=\"Output\">"
      "<Output OutDeviceTarget=\"CashierDisplay\"><TextLine>Karte bitte</TextLine></Output>"
      "<Output OutDeviceTarget=\"Printer\"><TextLine>Händlerbeleg</TextLine><TextLine>Betrag: 12,34 &#8364;</TextLine>"
      "<TextLine><![CDATA[<Danke>]]></TextLine><TextLine/></Output>"
      "<Output OutDeviceTarget='PrinterReceipt'><TextLine>Kundenbeleg</TextLine></Output>"
      "</DeviceRequest></PrivateData></ServiceRequest>");
  EXPECT_EQ(read.deviceRequest, opi::DeviceRequestForm::wrapped);
  // The inner DeviceRequest has no IDs of its own here; the values come from the ServiceRequest
  // around it.
  EXPECT_EQ(read.requestId, "17");
  EXPECT_EQ(read.workstationId, "POS1");
  // Each output meant for a printer gives one text, and PrinterReceipt counts as well as Printer.
  // The first has four TextLines: the CDATA content is taken literally as <Danke>, and the empty
  // last one still counts, which is why the text ends in a line feed. &#8364; becomes the three
  // bytes E2 82 AC.
  EXPECT_EQ(read.printerTexts,
            (std::vector<std::string>{"Händlerbeleg\nBetrag: 12,34 \xE2\x82\xAC\n<Danke>\n", "Kundenbeleg"}));

  // A DeviceRequest that is not inside a ServiceRequest is an answer like any other.
  EXPECT_EQ(opi::readDocument(R"(<DeviceRequest RequestID="1" RequestType="Output"/>)").deviceRequest,
            opi::DeviceRequestForm::topLevel);
  // It takes a DeviceRequest inside to make a ServiceRequest the wrapped form; the root's name
  // alone is not enough.
  EXPECT_EQ(opi::readDocument(R"(<ServiceRequest RequestID="1"><Other/></ServiceRequest>)").deviceRequest,
            opi::DeviceRequestForm::none);
}

TEST(OpiCodecWriting, OutsideValuesAreEscapedSoOurAnswerStaysWellFormed) {
  const std::string workstation = "K\"<&>'1";
  // Unescaped, this value would close the attribute and the element and then open an element of
  // its own named Evil.
  const std::string requestId = "7\"/><Evil a=\"";
  const std::string answer = opi::writeDeviceSuccessResponse(workstation, requestId);
  EXPECT_EQ(answer,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<ServiceResponse OverallResult=\"Success\" RequestType=\"Administration\" "
            "WorkstationID=\"K&quot;&lt;&amp;&gt;&apos;1\" RequestID=\"7&quot;/&gt;&lt;Evil a=&quot;\">\n"
            "  <PrivateData>\n"
            "    <DeviceResponse OverallResult=\"Success\"/>\n"
            "  </PrivateData>\n"
            "</ServiceResponse>\n");
  const opi::Document read = opi::readDocument(answer);
  // Escaping must lose nothing: read back, both values equal what went in, so the terminal can
  // recognise its own request ID in our answer.
  EXPECT_EQ(read.workstationId, workstation);
  EXPECT_EQ(read.requestId, requestId);
}

TEST(OpiCodecWriting, TheAbortRequestNamesThePaymentItEnds) {
  // The abort carries the payment's workstation and RequestID and differs by its RequestType and
  // by having no amount. An answer to it can thus bear the ID of a payment still waiting, the case
  // for which match has a result of its own.
  EXPECT_EQ(opi::writeAbortRequest("001", "2", "2024-03-03T14:05:09.120"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<CardServiceRequest RequestType=\"AbortRequest\" WorkstationID=\"001\" RequestID=\"2\">\n"
            "  <POSdata><POSTimeStamp>2024-03-03T14:05:09.120</POSTimeStamp></POSdata>\n"
            "</CardServiceRequest>\n");
}

TEST(OpiCodecWriting, TheTimeStampHasMillisecondsAndMicrosecondsOnlyWhenThere) {
  using namespace std::chrono;
  // A time_t holds whole seconds, so the fractions in the stamps below are exactly what is added
  // here. No date or hour is compared, so the test does not depend on the machine's time zone.
  const auto at = system_clock::from_time_t(1709474709);  // some second
  const std::string whole = opi::posTimeStamp(at + milliseconds(120));
  // Date and time to the second take 19 characters, and ".120" brings them to 23. The check has to
  // stop the test, because substr(19) throws on a string shorter than that.
  ASSERT_EQ(whole.size(), 23u) << whole;
  EXPECT_EQ(whole.substr(19), ".120");
  // 120457 microseconds do not fit into whole milliseconds, so the stamp grows to six decimals
  // instead of being rounded to .120.
  const std::string micro = opi::posTimeStamp(at + microseconds(120457));
  EXPECT_EQ(micro.substr(0, 19), whole.substr(0, 19));
  EXPECT_EQ(micro.substr(19), ".120457");
}

TEST(OpiLatin1, TheTerminalsBytesAndOurText) {
  // Each Latin-1 byte is the code point of the same number, so FF is U+00FF, which UTF-8 writes as
  // C3 BF.
  EXPECT_EQ(utf8::fromLatin1("H\xE4ndler \xFF"), "Händler \xC3\xBF");
  EXPECT_EQ(utf8::toLatin1("Händler ÿ"), std::optional<std::string>("H\xE4ndler \xFF"));
  std::size_t badAt = 0;
  // The euro sign is U+20AC, above the last Latin-1 character U+00FF. The conversion fails as a
  // whole rather than putting in a substitute.
  EXPECT_EQ(utf8::toLatin1("5 \xE2\x82\xAC", &badAt), std::nullopt);  // the euro sign
  // "5" and the blank are at 0 and 1, so the position names the first byte of the euro sign.
  EXPECT_EQ(badAt, 2u);
  EXPECT_EQ(utf8::toLatin1("a\xC3"), std::nullopt);  // cut in the middle of a character
}

TEST(OpiFrameDecoder, FramesAreCutWhereverTheBytesSplit) {
  // Each frame is a four-byte length, highest byte first, followed by that many bytes. The three
  // frames take 9, 4 and 6 bytes, 19 together. The sizes are given because the literals contain
  // zero bytes. The contents need not be XML, as the decoder only cuts and does not parse.
  const std::string stream = std::string("\x00\x00\x00\x05<a/>x", 9) + std::string("\x00\x00\x00\x00", 4) +
                             std::string("\x00\x00\x00\x02\xE4\xFF", 6);
  const auto bytes = [](std::string_view text) {
    // The span only points into the text, so the string must live until feed returns. The
    // temporaries passed further down do, since they last to the end of their full expression.
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  // The first cut visits every position from 0 to 19, so it falls inside lengths as well as
  // contents. Where the cuts coincide or lie at an end, a part is empty, and feeding nothing must
  // do no harm.
  for (std::size_t first = 0; first <= stream.size(); ++first) {
    for (std::size_t second = first; second <= stream.size(); second += 3) {
      // A fresh decoder for each pair of cuts keeps leftover bytes from one round out of the next.
      app::OpiFrameDecoder decoder(1024);
      std::vector<std::string> documents;
      for (auto part : {std::string_view(stream).substr(0, first), std::string_view(stream).substr(first, second - first),
                        std::string_view(stream).substr(second)}) {
        for (auto& document : decoder.feed(bytes(part))) documents.push_back(document);
      }
      // The frame of length zero has to appear as an empty document, not vanish. A failure prints
      // both cuts, which is enough to repeat it.
      ASSERT_EQ(documents, (std::vector<std::string>{"<a/>x", "", "\xE4\xFF"})) << first << " " << second;
    }
  }
  app::OpiFrameDecoder decoder(10);
  // The limit is 10. A length of 0A is exactly 10 and passes, while 0B is 11 and does not; the
  // finished frame before it is still handed out. The literal is split after \x0A because a
  // hexadecimal escape would otherwise swallow the digits that follow.
  EXPECT_TRUE(decoder.feed(bytes(std::string("\x00\x00\x00\x0A" "0123456789" "\x00\x00\x00\x0B", 18))).size() == 1);
  // The announced length alone is enough to break the stream; not one byte of the second frame's
  // content has been sent.
  EXPECT_TRUE(decoder.broken());
  EXPECT_EQ(decoder.announcedLength(), 11u);
  // This frame would be valid by itself. After a refused length the decoder cannot know where the
  // next frame begins, so the state is final for this decoder.
  EXPECT_TRUE(decoder.feed(bytes(std::string("\x00\x00\x00\x01x", 5))).empty()) << "broken takes nothing more";
}

}  // namespace
}  // namespace vz::testing
