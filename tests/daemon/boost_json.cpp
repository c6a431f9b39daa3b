// Boost.JSON, compiled into this test program alone (Debian ships it as headers plus a library
// that nothing else here needs).
#include <boost/json/src.hpp>
