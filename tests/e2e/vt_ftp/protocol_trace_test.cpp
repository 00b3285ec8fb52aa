#include "session_fixture.hpp"
