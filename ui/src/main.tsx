import { render } from 'preact';
import { App, startFirstLoad } from './app';
import './styles.css';

startFirstLoad();
render(<App />, document.getElementById('app')!);
