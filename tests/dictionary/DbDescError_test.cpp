// The message texts and the severity of every code of the table class
// library's exception, and the socket-error text kept per object.
#include "dictionary/DbDescError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/CodePage.h"

namespace {

// One row of the expected results. The text stays in UTF-8 here and is converted to code page 1250
// before it is compared, because what() delivers its message in that code page.
struct CodeCase {
  int32_t code;
  const char* text;  // UTF-8
  // The severity belongs to the code and cannot be derived from the text: 2011 and 10060 carry the
  // same words, yet 2011 is severe and 10060 is not.
  bool severe;
};

// The fallback text for a code without an entry. Code 10044 has the same words and is severe,
// while the gaps next to it, 10042 and 10045 to 10048, are not. Codes beyond the tables, such as
// 1999, 9999 and 10073, count as severe again.
constexpr const char* kUnknown = "Ismeretlen hibakód!";

// Every code with a text, then the codes around and between the tables.
const CodeCase kCases[] = {
    {10000, "Lockolási hiba!", false},
    {10001, "Tranzakció nyitás sikertelen!", true},
    {10002, "Sikertelen keresés!", false},
    {10003, "Nemlétező adatbázisnév!", true},
    {10004, "Adatbázis zárva!", true},
    {10005, "Az egyedi azonosító már létezik!", false},
    {10006, "Fájl írási hiba!", true},
    {10007, "Task nem hozható létre!", true},
    {10008, "Túl sok felhasználó!", true},
    {10009, "Sikertelen mentés!", true},
    {10010, "Listahiba!", true},
    {10011, "Fájl olvasási hiba!", true},
    {10012, "Hibás tábla-azonosító!", true},
    {10013, "Hibás kulcs-azonosító!", true},
    {10014, "Nemlétező felhasználó!", true},
    {10015, "Hibás kapcsolat!", true},
    {10016, "Nincs elég memória!", true},
    {10017, "Hibás adatbázis-azonosító!", true},
    {10018, "Sikertelen adattörlés!", true},
    {10019, "Az adatbázis már zárva van!", false},
    {10020, "Az adatbázis már nyitva van!", false},
    {10021, "Nincs megadva kulcs!", true},
    {10022, "Hibás reláció!", true},
    {10023, "Tranzakció aktív!", true},
    {10024, "Lock aktív!", true},
    {10025, "System rekord!", true},
    {10026, "Lock hiányzik tranzakcióban!", true},
    {10027, "Hibás lekérdezés!", true},
    {10028, "Nincs egyértelmű kulcs!", true},
    {10029, "Hibás irány!", true},
    {10030, "Hibás mezőtípus!", true},
    {10031, "Eltérő dbo rekordméret!", true},
    {10032, "Eltérő táblaszám!", true},
    {10033, "Eltérő dbo verziószám!", true},
    {10034, "Dbo hiányzik!", true},
    {10035, "Nemlétező task!", true},
    {10036, "Hibás rekordméret!", true},
    {10037, "Hibás nyitási mód!", true},
    {10038, "A függvény nem használható!", false},
    {10039, "Nemlétező szolgáltatás!", true},
    {10040, "Lock típusa nem módosítható!", false},
    {10041, "A tábla már lockolva van!", false},
    {10043, "Eltérő verzió!", true},
    {10044, "Ismeretlen hibakód!", true},
    {10049, "Túl hosszú megnevezés!", true},
    {10050, "Hibás mutató!", true},
    {10051, "Több tranzakciótábla egy adatbázisban!", true},
    {10052, "Tranzakciótábla-név ütközés!", true},
    {10053, "Felhasználónév ütközés!", true},
    {10054, "Időtúllépés történt!", false},
    {10055, "Írási műveletehez tranzakció szükséges!", true},
    {10056, "Szerver oldali figyelmeztetés!", false},
    {10057, "Szerver oldali hiba!", true},
    {10058, "Könyvtár nem létezik, vagy írásvédett!", false},
    {10059, "Kezdő paraméter hiányzik!", false},
    {10060, "Az objektum nincs inicializálva!", false},
    {10061, "Egyedi azonosító generálása sikertelen!", false},
    {10062, "A kiválasztott rekord nem található!", false},
    {10063, "A rekordot már módosították, vagy törölték!", false},
    {10064, "Kezeletlen kivétel történt a kiszolgálóban...", false},
    {10065, "Az adatbázis megsérült, nem használható!", true},
    {10066, "A műveletet végrehajtásához nincs joga!", false},
    {10067, "A felhasználó tiltott!", false},
    {10068, "Nem megfelelő jelszó!", false},
    {10069, "A paraméter nem módosítható!", false},
    {10070, "Az adatbázis szerkezete megsérült, vagy részek hiányoznak!", true},
    {10071, "Adatbázis átalakítás hiba történt - szintaktikai hiba az utasításban!", false},
    {10072, "Adatbázis átalakítási hiba történt - az adatok nem tölthetőek át az új szerkezetbe!", false},
    {2000, "Táblatér nem elérhető!", true},
    {2001, "Adat fájl nem elérhető!", true},
    {2002, "Tábla nem elérhető!", true},
    {2003, "Mező nem elérhető!", true},
    {2004, "Hibás mezőérték!", true},
    {2005, "Hibás mozgásirány!", true},
    {2006, "Hibás mezőművelet!", true},
    {2007, "Nincs összegezhető mező!", true},
    {2008, "Hiányzó elem!", true},
    {2009, "A mező nem index!", true},
    {2010, "Az objektum tartalma nem rögzíthető!", true},
    {2011, "Az objektum nincs inicializálva!", true},
    {2012, "Ez a művelet itt nem megengedett!", true},
    {2013, "Mester tábla nincs megadva!", true},
    {2014, "Az írási gyorsítótár nem üres!", true},
    {2015, "Érvénytelen alias név!", true},
    {2016, "Érvénytelen nézet!", true},
    {2017, "Duplikált mezőnév!", true},
    {2018, "Hibás kulcsszó: %1!", true},
    {2019, "Nem megfelelő az objektum neve!", true},
    {2020, "Az utasítás nem megfelelően ért véget!", true},
    {2021, "A megadott feltétel hibás: %1", true},
    {2022, "A feltételben adott érték hibás: %1", true},
    {2023, "Hiányzik a feltétel!", true},
    {2024, "Ismeretlen operátor: %1", true},
    {2025, "A lekérdezés fő táblája nem azonosítható!", true},
    {2026, "Hiányzik a FROM utasítás!", true},
    {2027, "Ismeretlen token: %1", true},
    {2028, "A mezők és a megadott értékek száma nem egyezik!", true},
    {2029, "Nincsenek megadva a beszúrandó mezők értékei!", true},
    {2030, "Az UPDATE-ben a SET utasítás hiányzik!", true},
    {2031, "A mezőérték nem állítható be!", true},
    {2032, "Az IDENTIFIED BY hiányzik!", true},
    {2033, "Hibás SQL utasítás!", true},
    {2034, "A könyvjelző nem elérhető!", true},
    {2035, "Hibás könyvjelző művelet!", true},
    {2036, "A könyvjelző már létezik!", true},
    {2037, "A kurzor nem elérhető!", true},
    {2038, "A kurzor már létezik!", true},
    {2039, "Hiányzó mezőérték!", true},
    {2040, "Hibás mezőméret!", true},
    {2041, "A csatlakozási paraméterek nem megfelelőek!", true},
    {2042, "Nem egyértelmű táblanév!", true},
    {2043, "Nem egyértelmű mezőnév!", true},
    {2044, "Hibás tömörítési mód!", true},
    {2045, "Üres FROM utasítás!", true},
    // Boundaries and gaps: the unknown-code text.
    {0, kUnknown, false},
    {-1, kUnknown, true},
    {-5, kUnknown, true},
    {-20000, kUnknown, true},
    {1999, kUnknown, true},
    {2046, kUnknown, true},
    {9999, kUnknown, true},
    {10042, kUnknown, false},
    {10045, kUnknown, false},
    {10046, kUnknown, false},
    {10047, kUnknown, false},
    {10048, kUnknown, false},
    {10073, kUnknown, true},
    {INT32_MAX, kUnknown, true},
};

// No arguments are passed, so a placeholder has to survive as it stands: 2018 is expected to read
// with its literal %1.
TEST(DbDescError, EveryCodeHasItsTextAndSeverity) {
  for (const CodeCase& c : kCases) {
    // A full location is given on purpose. The message is compared as a whole below, so this also
    // proves that the location does not leak into what().
    const DbDescError e(c.code, SourceLocation("DbStruct", "NULL", 1));
    EXPECT_EQ(e.GetCode(), c.code);
    // Wrapping what() in a string compares the characters and not two pointers. The code is
    // streamed into the failure message because all rows share this one line.
    EXPECT_EQ(std::string(e.what()), qel::Utf8ToCp1250(c.text)) << c.code;
    EXPECT_EQ(e.IsSevere(), c.severe) << c.code;
  }
}

// Each lookup answers for its own table and returns null for the rest, without the fallback text.
// The fallback is therefore added by the exception and not by these functions.
TEST(DbDescError, TableLookups) {
  EXPECT_EQ(std::string(SrvErrorText(SrvErrNotFound)), qel::Utf8ToCp1250("Sikertelen keresés!"));
  // 10042 is a gap inside the server range, so a plain range check would not be enough to decide
  // whether a text exists.
  EXPECT_EQ(SrvErrorText(10042), nullptr);
  EXPECT_EQ(SrvErrorText(2003), nullptr);
  EXPECT_EQ(std::string(DescErrorText(DescErrNoField)), qel::Utf8ToCp1250("Mező nem elérhető!"));
  EXPECT_EQ(DescErrorText(10002), nullptr);
  // Two neighbouring codes with opposite severity, which pins the boundary between them.
  EXPECT_TRUE(IsSevereSrvError(10070));
  EXPECT_FALSE(IsSevereSrvError(10071));
}

// Arguments reach the message in two ways, depending on whether the text of the code has a
// placeholder for them.
TEST(DbDescError, ArgumentsFillThePlaceholders) {
  // The text of this code contains %1, which the argument replaces in place, so the exclamation
  // mark after it is kept.
  const DbDescError keyword(DescErrBadKeyword, SourceLocation(), StrVector("FROMM"));
  EXPECT_EQ(std::string(keyword.what()), qel::Utf8ToCp1250("Hibás kulcsszó: FROMM!"));
  // This text has no placeholder. The argument is not dropped but added on a new line in
  // parentheses.
  const DbDescError table(DescErrNoTable, SourceLocation(), StrVector("ORDERS"));
  EXPECT_EQ(std::string(table.what()), qel::Utf8ToCp1250("Tábla nem elérhető!\n (ORDERS)"));
}

// Codes below -20000 carry a socket error. The number shown is the negated code less 10000, so
// -20061 gives 20061 - 10000 = 10061. The code -20000 itself still gets the unknown-code text.
TEST(DbDescError, SocketErrors) {
  char buffer[256];
  // This form of strerror_r returns the text and may leave the buffer untouched, so the returned
  // pointer has to be used and not the buffer.
  const std::string refused = strerror_r(ECONNREFUSED, buffer, sizeof buffer);
  const DbDescError e(-20061, SourceLocation());
  // The system's text comes first, then a CR LF pair, then the line with the number.
  EXPECT_EQ(std::string(e.what()), refused + "\r\n" + qel::Utf8ToCp1250("Hibakód: WSA-10061."));
  EXPECT_TRUE(e.IsSevere());
  // A socket error the system has no text for.
  const DbDescError first(-20001, SourceLocation());
  // Without a system text the line break is left out too, and the message starts directly with the
  // number.
  EXPECT_EQ(std::string(first.what()), qel::Utf8ToCp1250("Hibakód: WSA-10001."));
  // The lowest code cannot be negated in 32 bits. The expected number is 2147483648 - 10000 =
  // 2147473648, which a wrapped negation would miss.
  const DbDescError lowest(INT32_MIN, SourceLocation());
  EXPECT_EQ(std::string(lowest.what()), qel::Utf8ToCp1250("Hibakód: WSA-2147473648."));
}

// Each object keeps its own socket-error text, so exceptions raised on
// different threads never overwrite each other's.
TEST(DbDescError, SocketTextsArePerObject) {
  // Both objects are alive at once, so a text buffer shared between them would show the second
  // message in the first.
  const DbDescError refused(-20061, SourceLocation());
  const DbDescError timedOut(-20060, SourceLocation());
  const std::string refusedText = refused.what();
  const std::string timedOutText = timedOut.what();
  // If the two texts were equal, an overwritten message would go unnoticed in the checks below.
  EXPECT_NE(refusedText, timedOutText);
  std::vector<std::thread> threads;
  // Even threads raise one error and odd threads the other, so two threads of each kind compete
  // while the objects above stay alive.
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop changes its variable while earlier
    // threads are still running.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        const DbDescError e(t % 2 == 0 ? -20061 : -20060, SourceLocation());
        const std::string text = e.GetMessageText();
        // A failed assertion returns from this lambda only, so it ends the loop of its own thread
        // and the others run on.
        ASSERT_NE(text.find(t % 2 == 0 ? "WSA-10061." : "WSA-10060."), std::string::npos);
      }
    });
  }
  // Every thread must be joined before the vector is destroyed, since destroying a joinable thread
  // terminates the program. It also means that the checks below run after all the raising is over.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::string(refused.what()), refusedText);
  // Throwing may copy an exception, so a copy must carry the socket text along.
  const DbDescError copy(refused);
  EXPECT_EQ(std::string(copy.what()), refusedText);
}

}  // namespace
