// Two threads write one plain int with nothing ordering the writes: a data
// race ThreadSanitizer reports whatever the threads' timing, since neither
// write happens before the other (the second thread starts before the first
// is joined). The test passes only on that report (see CMakeLists.txt).
#include <cstdio>
#include <thread>

int main()
{
    int shared = 0;
    std::thread first([&shared] { shared = 1; });
    std::thread second([&shared] { shared = 2; });
    first.join();
    second.join();
    std::printf("shared %d\n", shared);
    return 0;
}
