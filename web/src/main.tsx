import { createRoot } from 'react-dom/client';
import { PageRouter } from './router';
import { windowLabel } from './shell/bridge';
import './styles.css';

/** Renders the view of this window into #root. */
export function mountPage(): void {
  createRoot(document.getElementById('root')!).render(<PageRouter label={windowLabel()} />);
}

mountPage();
