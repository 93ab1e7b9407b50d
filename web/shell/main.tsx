// Page entry. Loading the transport fixes the remote-mode marker for this
// page's life; then the context menu is blocked and the page boots.
import './styles.css';
import './transport';
import { blockContextMenu, boot } from './boot';

blockContextMenu();
void boot();
