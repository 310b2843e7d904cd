/** The command bridge that the desktop shell installs in its web view; absent in a plain browser. */
interface MorvaneBridge {
  invoke?: <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;
}

interface Window {
  __MORVANE__?: MorvaneBridge;
}
