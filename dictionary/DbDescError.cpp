/*
 * Turns numeric status codes into Hungarian message texts and decides which codes are severe. Two
 * fixed tables hold the server and class-library texts, and socket errors, which arrive as codes
 * below -20000, get a text formatted from the system's own message. DbDescError picks among these
 * sources by the value of its code, and the free functions give direct access to the tables and
 * the severe list. The tables are shared and built on first use, while a formatted socket text
 * belongs to the exception object.
 */
#include "dictionary/DbDescError.h"

#include <cerrno>
#include <cstring>

#include "QelUtils/MessageTable.h"
#include "QelUtils/NumberText.h"

namespace {

// These bounds decide which codes IsSevere looks up in the range list; a code outside them is
// severe without a lookup.
constexpr int32_t kSrvFirst = SrvErrLock;
constexpr int32_t kSrvLast = SrvErrRestructData;

// A function-local static is built on the first call, and C++ makes that initialisation
// thread-safe. The numbering has gaps, such as 10042 and 10045 to 10048, and GetMessageText gives
// those codes the text for an unknown code.
const MessageTable& SrvTable() {
  static const MessageTable table({
      {10000, "Lockolási hiba!"},
      {10001, "Tranzakció nyitás sikertelen!"},
      {10002, "Sikertelen keresés!"},
      {10003, "Nemlétező adatbázisnév!"},
      {10004, "Adatbázis zárva!"},
      {10005, "Az egyedi azonosító már létezik!"},
      {10006, "Fájl írási hiba!"},
      {10007, "Task nem hozható létre!"},
      {10008, "Túl sok felhasználó!"},
      {10009, "Sikertelen mentés!"},
      {10010, "Listahiba!"},
      {10011, "Fájl olvasási hiba!"},
      {10012, "Hibás tábla-azonosító!"},
      {10013, "Hibás kulcs-azonosító!"},
      {10014, "Nemlétező felhasználó!"},
      {10015, "Hibás kapcsolat!"},
      {10016, "Nincs elég memória!"},
      {10017, "Hibás adatbázis-azonosító!"},
      {10018, "Sikertelen adattörlés!"},
      {10019, "Az adatbázis már zárva van!"},
      {10020, "Az adatbázis már nyitva van!"},
      {10021, "Nincs megadva kulcs!"},
      {10022, "Hibás reláció!"},
      {10023, "Tranzakció aktív!"},
      {10024, "Lock aktív!"},
      {10025, "System rekord!"},
      {10026, "Lock hiányzik tranzakcióban!"},
      {10027, "Hibás lekérdezés!"},
      {10028, "Nincs egyértelmű kulcs!"},
      {10029, "Hibás irány!"},
      {10030, "Hibás mezőtípus!"},
      {10031, "Eltérő dbo rekordméret!"},
      {10032, "Eltérő táblaszám!"},
      {10033, "Eltérő dbo verziószám!"},
      {10034, "Dbo hiányzik!"},
      {10035, "Nemlétező task!"},
      {10036, "Hibás rekordméret!"},
      {10037, "Hibás nyitási mód!"},
      {10038, "A függvény nem használható!"},
      {10039, "Nemlétező szolgáltatás!"},
      {10040, "Lock típusa nem módosítható!"},
      {10041, "A tábla már lockolva van!"},
      {10043, "Eltérő verzió!"},
      {10044, "Ismeretlen hibakód!"},
      {10049, "Túl hosszú megnevezés!"},
      {10050, "Hibás mutató!"},
      {10051, "Több tranzakciótábla egy adatbázisban!"},
      {10052, "Tranzakciótábla-név ütközés!"},
      {10053, "Felhasználónév ütközés!"},
      {10054, "Időtúllépés történt!"},
      {10055, "Írási műveletehez tranzakció szükséges!"},
      {10056, "Szerver oldali figyelmeztetés!"},
      {10057, "Szerver oldali hiba!"},
      {10058, "Könyvtár nem létezik, vagy írásvédett!"},
      {10059, "Kezdő paraméter hiányzik!"},
      {10060, "Az objektum nincs inicializálva!"},
      {10061, "Egyedi azonosító generálása sikertelen!"},
      {10062, "A kiválasztott rekord nem található!"},
      {10063, "A rekordot már módosították, vagy törölték!"},
      {10064, "Kezeletlen kivétel történt a kiszolgálóban..."},
      {10065, "Az adatbázis megsérült, nem használható!"},
      {10066, "A műveletet végrehajtásához nincs joga!"},
      {10067, "A felhasználó tiltott!"},
      {10068, "Nem megfelelő jelszó!"},
      {10069, "A paraméter nem módosítható!"},
      {10070, "Az adatbázis szerkezete megsérült, vagy részek hiányoznak!"},
      {10071, "Adatbázis átalakítás hiba történt - szintaktikai hiba az utasításban!"},
      {10072, "Adatbázis átalakítási hiba történt - az adatok nem tölthetőek át az új szerkezetbe!"},
  });
  return table;
}

const MessageTable& DescTable() {
  // Some rows contain %1 as the place of an argument. DescErrorText and GetMessageText hand such a
  // row out with the mark still in it.
  static const MessageTable table({
      {2000, "Táblatér nem elérhető!"},
      {2001, "Adat fájl nem elérhető!"},
      {2002, "Tábla nem elérhető!"},
      {2003, "Mező nem elérhető!"},
      {2004, "Hibás mezőérték!"},
      {2005, "Hibás mozgásirány!"},
      {2006, "Hibás mezőművelet!"},
      {2007, "Nincs összegezhető mező!"},
      {2008, "Hiányzó elem!"},
      {2009, "A mező nem index!"},
      {2010, "Az objektum tartalma nem rögzíthető!"},
      {2011, "Az objektum nincs inicializálva!"},
      {2012, "Ez a művelet itt nem megengedett!"},
      {2013, "Mester tábla nincs megadva!"},
      {2014, "Az írási gyorsítótár nem üres!"},
      {2015, "Érvénytelen alias név!"},
      {2016, "Érvénytelen nézet!"},
      {2017, "Duplikált mezőnév!"},
      {2018, "Hibás kulcsszó: %1!"},
      {2019, "Nem megfelelő az objektum neve!"},
      {2020, "Az utasítás nem megfelelően ért véget!"},
      {2021, "A megadott feltétel hibás: %1"},
      {2022, "A feltételben adott érték hibás: %1"},
      {2023, "Hiányzik a feltétel!"},
      {2024, "Ismeretlen operátor: %1"},
      {2025, "A lekérdezés fő táblája nem azonosítható!"},
      {2026, "Hiányzik a FROM utasítás!"},
      {2027, "Ismeretlen token: %1"},
      {2028, "A mezők és a megadott értékek száma nem egyezik!"},
      {2029, "Nincsenek megadva a beszúrandó mezők értékei!"},
      {2030, "Az UPDATE-ben a SET utasítás hiányzik!"},
      {2031, "A mezőérték nem állítható be!"},
      {2032, "Az IDENTIFIED BY hiányzik!"},
      {2033, "Hibás SQL utasítás!"},
      {2034, "A könyvjelző nem elérhető!"},
      {2035, "Hibás könyvjelző művelet!"},
      {2036, "A könyvjelző már létezik!"},
      {2037, "A kurzor nem elérhető!"},
      {2038, "A kurzor már létezik!"},
      {2039, "Hiányzó mezőérték!"},
      {2040, "Hibás mezőméret!"},
      {2041, "A csatlakozási paraméterek nem megfelelőek!"},
      {2042, "Nem egyértelmű táblanév!"},
      {2043, "Nem egyértelmű mezőnév!"},
      {2044, "Hibás tömörítési mód!"},
      {2045, "Üres FROM utasítás!"},
  });
  return table;
}

// Server codes that count as severe; every other server code does not.
constexpr int32_t kSevereSrvRanges[][2] = {
    {10001, 10001}, {10003, 10004}, {10006, 10018}, {10021, 10037}, {10039, 10039}, {10043, 10044},
    {10049, 10053}, {10055, 10055}, {10057, 10057}, {10065, 10065}, {10070, 10070},
};

// Windows socket errors and the POSIX errors they stand for; a socket error
// has no message of its own on this platform.
constexpr int32_t kSocketErrnos[][2] = {
    {10004, EINTR},         {10009, EBADF},        {10013, EACCES},          {10014, EFAULT},
    {10022, EINVAL},        {10024, EMFILE},       {10035, EWOULDBLOCK},     {10036, EINPROGRESS},
    {10037, EALREADY},      {10038, ENOTSOCK},     {10039, EDESTADDRREQ},    {10040, EMSGSIZE},
    {10041, EPROTOTYPE},    {10042, ENOPROTOOPT},  {10043, EPROTONOSUPPORT}, {10044, ESOCKTNOSUPPORT},
    {10045, EOPNOTSUPP},    {10046, EPFNOSUPPORT}, {10047, EAFNOSUPPORT},    {10048, EADDRINUSE},
    {10049, EADDRNOTAVAIL}, {10050, ENETDOWN},     {10051, ENETUNREACH},     {10052, ENETRESET},
    {10053, ECONNABORTED},  {10054, ECONNRESET},   {10055, ENOBUFS},         {10056, EISCONN},
    {10057, ENOTCONN},      {10058, ESHUTDOWN},    {10059, ETOOMANYREFS},    {10060, ETIMEDOUT},
    {10061, ECONNREFUSED},  {10062, ELOOP},        {10063, ENAMETOOLONG},    {10064, EHOSTDOWN},
    {10065, EHOSTUNREACH},  {10066, ENOTEMPTY},    {10068, EUSERS},          {10069, EDQUOT},
    {10070, ESTALE},        {10071, EREMOTE},
};

// The system text of a socket error, ending in CR LF as system messages do;
// empty when the system has none.
std::string SocketSystemText(int32_t wsaError) {
  for (const auto& [wsa, err] : kSocketErrnos) {
    if (wsa != wsaError) continue;
    char buffer[256];
    // This form of strerror_r returns a pointer that may lead to a constant system string instead
    // of the buffer, so the result is read through the returned pointer. It is copied into a
    // string before the buffer goes out of scope.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return std::string(text) + "\r\n";
  }
  return std::string();
}

// Undoes the client library's encoding. For code -20054, adding 10000 gives -10054 and the
// negation gives 10054, which maps to ECONNRESET. The result is the system's text for it, a line
// break and "Hibakód: WSA-10054.". An error without a row in the list, such as 10001, yields just
// the last part.
std::string SocketErrorText(int32_t code) {
  // code + 10000 cannot overflow, and its negation fits for every code below -20000.
  const int32_t wsaError = -(code + 10000);
  // The format is prepared once, on the first socket error, and reused by later calls.
  static const std::string format = SystemText("%sHibakód: WSA-%i.");
  return PrintfClassic(format.c_str(), SocketSystemText(wsaError).c_str(), wsaError);
}

}  // namespace

const char* SrvErrorText(int32_t code) { return SrvTable().Find(code); }

const char* DescErrorText(int32_t code) { return DescTable().Find(code); }

// Both ends of a range are included, and a single code is written as a range of one. So 10012 is
// severe because it lies in 10006 to 10018, while 10005, the duplicate identifier, falls between
// two ranges and is not.
bool IsSevereSrvError(int32_t code) {
  for (const auto& [first, last] : kSevereSrvRanges) {
    if (code >= first && code <= last) return true;
  }
  return false;
}

DbDescError::DbDescError(int32_t code, const SourceLocation& location, const StrVector& args)
    : QelExceptBaseArg(code, location, args) {}

DbDescError::~DbDescError() = default;

bool DbDescError::IsSevere() const {
  // Zero has to be handled first, because it lies below the server range and the next test would
  // call it severe.
  if (code == 0) return false;
  // Class-library codes such as 2005 and socket codes such as -20054 both leave here, so the range
  // list needs to describe server codes alone.
  if (code < kSrvFirst || code > kSrvLast) return true;
  return IsSevereSrvError(code);
}

// Socket codes are tested first, since their text is formatted rather than looked up. The limit is
// strict: -20000 itself goes on to the tables, finds no row and ends with the unknown-code text.
const char* DbDescError::GetMessageText() const {
  if (code < kSocketErrorCodeBase) {
    // The text is stored in the object, because a pointer into a local string would dangle after
    // the return. The member is mutable so that this const method can fill it.
    socketText_ = SocketErrorText(code);
    return socketText_.c_str();
  }
  // The two tables share no code, so the order of these lookups does not affect the text found.
  if (const char* text = SrvErrorText(code)) return text;
  if (const char* text = DescErrorText(code)) return text;
  // Codes without a row in either table end here, so the caller gets a text for them instead of
  // the null that the two lookup functions return.
  return SrvErrorText(SrvErrUnknown);
}
