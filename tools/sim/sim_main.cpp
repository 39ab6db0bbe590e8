// PLACEHOLDER until the simulator lands.
int main() { return 2; }
