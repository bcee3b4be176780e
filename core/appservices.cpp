#include "core/appservices.h"

int GetWindowsVersionClass() {
    return 6;
}
