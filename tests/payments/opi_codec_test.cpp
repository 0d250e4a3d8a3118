// The OPI codec: every legal way of writing the terminal's answer reads as the same answer, what
// is not well-formed is refused, our documents escape what came from outside, and the frame
// decoder cuts the stream wherever the bytes split.
#include "app/services/opi/opi_codec.hpp"
#include "app/services/opi/opi_frame_decoder.hpp"
#include "engine/utf8.hpp"

#include <gtest/gtest.h>

namespace vz::testing {
namespace {

namespace opi = app::opi;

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
    SCOPED_TRACE(c.name);
    const opi::Document read = opi::readDocument(c.document);
    EXPECT_EQ(read.root, "CardServiceResponse");
    EXPECT_EQ(read.requestId, "2");
    EXPECT_EQ(read.workstationId, "001");
    EXPECT_EQ(read.overallResult, "Success");
    EXPECT_EQ(read.requestType, "CardPayment");
    EXPECT_EQ(read.deviceRequest, opi::DeviceRequestForm::none);
  }
}

TEST(OpiCodecReading, EntityReferencesAndEmptyValues) {
  const opi::Document read = opi::readDocument(
      R"(<ServiceResponse WorkstationID="K&amp;K &lt;1&gt; &apos;x&apos; &quot;y&quot;" RequestID="5" OverallResult=""/>)");
  EXPECT_EQ(read.workstationId, "K&K <1> 'x' \"y\"");
  EXPECT_EQ(read.overallResult, std::nullopt) << "an empty value counts as none";
  EXPECT_EQ(read.requestType, std::nullopt);
}

TEST(OpiCodecReading, WhatIsNotWellFormedIsRefused) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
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
  };
  for (const auto& text : cases) {
    EXPECT_THROW(opi::readDocument(text), opi::DocumentError) << text.substr(0, 80);
  }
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
  EXPECT_EQ(read.requestId, "17");
  EXPECT_EQ(read.workstationId, "POS1");
  EXPECT_EQ(read.printerTexts,
            (std::vector<std::string>{"Händlerbeleg\nBetrag: 12,34 \xE2\x82\xAC\n<Danke>\n", "Kundenbeleg"}));

  // A DeviceRequest that is not inside a ServiceRequest is an answer like any other.
  EXPECT_EQ(opi::readDocument(R"(<DeviceRequest RequestID="1" RequestType="Output"/>)").deviceRequest,
            opi::DeviceRequestForm::topLevel);
  EXPECT_EQ(opi::readDocument(R"(<ServiceRequest RequestID="1"><Other/></ServiceRequest>)").deviceRequest,
            opi::DeviceRequestForm::none);
}

TEST(OpiCodecWriting, OutsideValuesAreEscapedSoOurAnswerStaysWellFormed) {
  const std::string workstation = "K\"<&>'1";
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
  EXPECT_EQ(read.workstationId, workstation);
  EXPECT_EQ(read.requestId, requestId);
}

TEST(OpiCodecWriting, TheAbortRequestNamesThePaymentItEnds) {
  EXPECT_EQ(opi::writeAbortRequest("001", "2", "2024-03-03T14:05:09.120"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<CardServiceRequest RequestType=\"AbortRequest\" WorkstationID=\"001\" RequestID=\"2\">\n"
            "  <POSdata><POSTimeStamp>2024-03-03T14:05:09.120</POSTimeStamp></POSdata>\n"
            "</CardServiceRequest>\n");
}

TEST(OpiCodecWriting, TheTimeStampHasMillisecondsAndMicrosecondsOnlyWhenThere) {
  using namespace std::chrono;
  const auto at = system_clock::from_time_t(1709474709);  // some second
  const std::string whole = opi::posTimeStamp(at + milliseconds(120));
  ASSERT_EQ(whole.size(), 23u) << whole;
  EXPECT_EQ(whole.substr(19), ".120");
  const std::string micro = opi::posTimeStamp(at + microseconds(120457));
  EXPECT_EQ(micro.substr(0, 19), whole.substr(0, 19));
  EXPECT_EQ(micro.substr(19), ".120457");
}

TEST(OpiLatin1, TheTerminalsBytesAndOurText) {
  EXPECT_EQ(utf8::fromLatin1("H\xE4ndler \xFF"), "Händler \xC3\xBF");
  EXPECT_EQ(utf8::toLatin1("Händler ÿ"), std::optional<std::string>("H\xE4ndler \xFF"));
  std::size_t badAt = 0;
  EXPECT_EQ(utf8::toLatin1("5 \xE2\x82\xAC", &badAt), std::nullopt);  // the euro sign
  EXPECT_EQ(badAt, 2u);
  EXPECT_EQ(utf8::toLatin1("a\xC3"), std::nullopt);  // cut in the middle of a character
}

TEST(OpiFrameDecoder, FramesAreCutWhereverTheBytesSplit) {
  const std::string stream = std::string("\x00\x00\x00\x05<a/>x", 9) + std::string("\x00\x00\x00\x00", 4) +
                             std::string("\x00\x00\x00\x02\xE4\xFF", 6);
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  for (std::size_t first = 0; first <= stream.size(); ++first) {
    for (std::size_t second = first; second <= stream.size(); second += 3) {
      app::OpiFrameDecoder decoder(1024);
      std::vector<std::string> documents;
      for (auto part : {std::string_view(stream).substr(0, first), std::string_view(stream).substr(first, second - first),
                        std::string_view(stream).substr(second)}) {
        for (auto& document : decoder.feed(bytes(part))) documents.push_back(document);
      }
      ASSERT_EQ(documents, (std::vector<std::string>{"<a/>x", "", "\xE4\xFF"})) << first << " " << second;
    }
  }
  app::OpiFrameDecoder decoder(10);
  EXPECT_TRUE(decoder.feed(bytes(std::string("\x00\x00\x00\x0A" "0123456789" "\x00\x00\x00\x0B", 18))).size() == 1);
  EXPECT_TRUE(decoder.broken());
  EXPECT_EQ(decoder.announcedLength(), 11u);
  EXPECT_TRUE(decoder.feed(bytes(std::string("\x00\x00\x00\x01x", 5))).empty()) << "broken takes nothing more";
}

}  // namespace
}  // namespace vz::testing
