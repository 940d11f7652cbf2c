import { useEffect } from 'react';
import { TitleBar } from './components/TitleBar';
import { Splash } from './screens/splash/Splash';
import { logFrontendEvent } from './lib/log';
import { listen } from './platform/shell';

export function App() {
  useEffect(() => {
    void logFrontendEvent('info', 'app', 'interface mounted');
    const unlisten = listen<null>('task-close-blocked', () => {
      void logFrontendEvent('info', 'close-guard', 'task-close-blocked received');
    });
    return () => {
      void unlisten.then((fn) => fn());
    };
  }, []);
  return (
    <div className="flex h-full flex-col">
      <TitleBar />
      <Splash />
    </div>
  );
}
